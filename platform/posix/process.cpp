// POSIX half of the process runner: posix_spawn with an argument vector (no shell), standard
// input from /dev/null, two close-on-exec pipes, the child leading its own process group. The
// child is waited for without being reaped, so its process id and group id stay reserved until
// the runner lets go of it, and a group kill can never reach an unrelated process.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/process_os.hpp"

extern char** environ;

namespace platform::detail {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, std::error_code> make_pipe() {
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
#else
  if (::pipe(fds) != 0) return std::unexpected(last_error());
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// RAII for the spawn attribute objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool actions_ready = false;
  bool attributes_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
  }
};

class PosixProcess final : public OsProcess {
 public:
  PosixProcess(pid_t pid, Fd out, Fd err, Pipe cancel)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)), cancel_(std::move(cancel)) {}

  ~PosixProcess() override {
    kill_tree();
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED) != 0 && errno == EINTR) {
    }
  }

  std::uint32_t id() const override { return static_cast<std::uint32_t>(pid_); }

  std::expected<RawExit, std::error_code> wait_exit() override {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) return std::unexpected(last_error());
    }
    if (info.si_code == CLD_EXITED) {
      return RawExit{static_cast<std::uint32_t>(info.si_status) & 0xFFu, false};
    }
    const int signal = info.si_status;
    return RawExit{128u + static_cast<std::uint32_t>(signal), signal == SIGKILL};
  }

  std::error_code kill_tree() override {
    // The child is not reaped before this object dies, so its group id cannot have been reused.
    if (::kill(-pid_, SIGKILL) == 0) return {};
    if (errno != ESRCH) return last_error();
    // The child may have left its group; it is still ours to kill.
    if (::kill(pid_, SIGKILL) == 0 || errno == ESRCH) return {};
    return last_error();
  }

  std::expected<std::size_t, std::error_code> read(OutputStream stream,
                                                   std::span<char> buffer) override {
    const int fd = stream == OutputStream::Stdout ? out_.get() : err_.get();
    pollfd fds[2] = {{fd, POLLIN, 0}, {cancel_.read.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
      }
      if (fds[1].revents != 0)
        return std::unexpected(std::make_error_code(std::errc::operation_canceled));
      if (fds[0].revents == 0) continue;
      const ssize_t count = ::read(fd, buffer.data(), buffer.size());
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }

  void cancel_reads() override {
    // Closing the write end wakes every poll on the read end.
    std::lock_guard lock(cancel_mutex_);
    cancel_.write.reset();
  }

 private:
  pid_t pid_;
  Fd out_;
  Fd err_;
  Pipe cancel_;
  std::mutex cancel_mutex_;
};

}  // namespace

std::expected<std::unique_ptr<OsProcess>, std::error_code> start_os_process(
    const Command& command) {
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  auto cancel = make_pipe();
  if (!cancel) return std::unexpected(cancel.error());

  SpawnSetup setup;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) {
    return std::unexpected(std::error_code(rc, std::generic_category()));
  }
  setup.actions_ready = true;
  if (int rc = posix_spawnattr_init(&setup.attributes); rc != 0) {
    return std::unexpected(std::error_code(rc, std::generic_category()));
  }
  setup.attributes_ready = true;

  auto& actions = setup.actions;
  auto& attributes = setup.attributes;
  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out->write.get(), 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err->write.get(), 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors another part of the launcher opened without close-on-exec stay behind too.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  if (rc == 0 && !command.working_directory.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&actions, command.working_directory.c_str());
  }

  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  for (int signal = 1; signal < 32; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) sigaddset(&default_signals, signal);
  }
  if (rc == 0) {
    rc = posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attributes, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &no_signals);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &default_signals);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));

  std::string program = command.program.native();
  std::vector<std::string> arguments = command.arguments;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(program.data());
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));

  // The child holds its own copies of the write ends now.
  out->write.reset();
  err->write.reset();
  return std::make_unique<PosixProcess>(pid, std::move(out->read), std::move(err->read),
                                        std::move(*cancel));
}

}  // namespace platform::detail

#endif  // _WIN32
