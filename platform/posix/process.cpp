// POSIX half of the process runner: fork and exec with an argument vector (no shell), standard
// input from /dev/null, two close-on-exec pipes, the child leading its own process group. The
// child is waited for without being reaped, so its process id and group id stay reserved until
// the runner lets go of it, and a group kill can never reach an unrelated process.
//
// Fork and exec rather than posix_spawn, because on Linux the child must arm code of its own
// before it runs its program: the parent-death signal (SIGKILL when the launcher ends, also by
// SIGKILL), and a watcher in its group that kills the group once the launcher's end of a
// "lifeline" pipe closes. The kernel sends the parent-death signal when the thread that forked
// ends, so children are started from threads that outlive them (the runtime's).
//
// The watcher is a small shell loop the child starts with posix_spawn, which shares the child's
// memory until it runs the shell: a forked copy of the launcher would instead keep the
// launcher's whole address space alive for as long as the game runs, so that every page the
// launcher writes meanwhile is copied first, and its fork would copy the page tables again.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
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

class PosixProcess final : public OsProcess {
 public:
  PosixProcess(pid_t pid, Fd out, Fd err, Pipe cancel, Fd lifeline)
      : pid_(pid),
        out_(std::move(out)),
        err_(std::move(err)),
        cancel_(std::move(cancel)),
        lifeline_(std::move(lifeline)) {}

  ~PosixProcess() override {
    kill_tree();
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED) != 0 && errno == EINTR) {
    }
    // Only now: the group's watcher must not outlive the group's last member it guards, and
    // the group id stays reserved while it lives.
    lifeline_.reset();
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
  Fd lifeline_;  // write end; its end tells the group's watcher that the launcher is gone
};

// What the child needs between fork and exec, prepared before the fork: after it the child
// calls only async-signal-safe functions (the launcher has other threads).
struct ChildSetup {
  const char* program = nullptr;
  char** argv = nullptr;
  char** envp = nullptr;
  const char* directory = nullptr;  // nullptr: the launcher's own
  int input = -1;                   // /dev/null
  int output = -1;                  // write ends of the pipes
  int error = -1;
  int report = -1;  // write end: the errno of a failure before exec, nothing once exec worked
  const posix_spawn_file_actions_t* watcher_actions = nullptr;  // the watcher's descriptors
  const posix_spawnattr_t* watcher_attributes = nullptr;
  pid_t parent = 0;
  int max_fd = 0;  // descriptors below this are considered when marking by hand
};

// Marks every descriptor from `first` on close-on-exec.
void mark_close_on_exec_from(int first, int max_fd) {
#if defined(__linux__)
  if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  for (int fd = first; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void fail_before_exec(const ChildSetup& setup, int error) {
  ssize_t ignored = ::write(setup.report, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Every signal back to its default action (the fork happens with all of them blocked, so none
// can reach one of the launcher's handlers first).
void default_signal_actions() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

void unblock_signals() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

#if defined(__linux__)
// The group's watcher: a member of the child's group that holds nothing but the read end of the
// lifeline, as its standard input. When the launcher's end closes (the launcher ended, even by
// SIGKILL) it kills the whole group, so what the child started does not outlive the launcher
// either. Only built-in commands, so it needs no environment.
constexpr const char* kWatcherShell = "/bin/sh";
char kWatcherName[] = "sh";
char kWatcherOption[] = "-c";
char kWatcherScript[] = "while read -r line; do :; done; kill -9 0";
char* kWatcherArguments[] = {kWatcherName, kWatcherOption, kWatcherScript, nullptr};
char* kWatcherEnvironment[] = {nullptr};

// How the watcher is started, prepared before the fork (preparing allocates).
class WatcherStart {
 public:
  WatcherStart() = default;
  WatcherStart(const WatcherStart&) = delete;
  WatcherStart& operator=(const WatcherStart&) = delete;
  ~WatcherStart() {
    if (actions_ready_) posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ready_) posix_spawnattr_destroy(&attributes_);
  }

  // Standard input from the lifeline, the other two to /dev/null, no signal blocked.
  std::error_code prepare(int lifeline) {
    int rc = posix_spawn_file_actions_init(&actions_);
    if (rc != 0) return {rc, std::generic_category()};
    actions_ready_ = true;
    rc = posix_spawnattr_init(&attributes_);
    if (rc != 0) return {rc, std::generic_category()};
    attributes_ready_ = true;
    rc = posix_spawn_file_actions_adddup2(&actions_, lifeline, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    sigset_t none;
    sigemptyset(&none);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes_, &none);
    if (rc == 0) rc = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
    return rc == 0 ? std::error_code() : std::error_code(rc, std::generic_category());
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actions_ready_ = false;
  bool attributes_ready_ = false;
};
#endif

// Puts `fd` at `target` without close-on-exec.
bool place_descriptor(int fd, int target) {
  if (fd == target) return ::fcntl(target, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

[[noreturn]] void run_child(const ChildSetup& setup) {
  // Its own process group, so that killing the group reaches everything it starts.
  if (::setpgid(0, 0) != 0) fail_before_exec(setup, errno);
#if defined(__linux__)
  // Killed when the launcher ends. The launcher may have ended before the signal was armed;
  // then nothing would ever send it, so the child gives up at once.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_before_exec(setup, errno);
  if (::getppid() != setup.parent) ::_exit(127);
#endif
  default_signal_actions();
  // Descriptors another part of the launcher opened without close-on-exec stay behind, in the
  // watcher as in the program; marked before either starts.
  mark_close_on_exec_from(3, setup.max_fd);
#if defined(__linux__)
  pid_t watcher = 0;
  if (const int rc =
          ::posix_spawn(&watcher, kWatcherShell, setup.watcher_actions, setup.watcher_attributes,
                        kWatcherArguments, kWatcherEnvironment);
      rc != 0) {
    fail_before_exec(setup, rc);
  }
#endif
  unblock_signals();

  // Above the standard numbers first, so that placing one cannot overwrite another.
  const int input = ::fcntl(setup.input, F_DUPFD_CLOEXEC, 3);
  const int output = ::fcntl(setup.output, F_DUPFD_CLOEXEC, 3);
  const int error = ::fcntl(setup.error, F_DUPFD_CLOEXEC, 3);
  int failure = 0;
  if (input < 0 || output < 0 || error < 0 || !place_descriptor(input, 0) ||
      !place_descriptor(output, 1) || !place_descriptor(error, 2)) {
    failure = errno;
  }
  if (failure == 0 && setup.directory != nullptr && ::chdir(setup.directory) != 0) {
    failure = errno;
  }
  if (failure == 0) {
    ::execve(setup.program, setup.argv, setup.envp);
    failure = errno;
  }
#if defined(__linux__)
  ::kill(watcher, SIGKILL);
  int status = 0;
  while (::waitpid(watcher, &status, 0) < 0 && errno == EINTR) {
  }
#endif
  fail_before_exec(setup, failure);
}

}  // namespace

std::expected<std::unique_ptr<OsProcess>, std::error_code> start_os_process(
    const Command& command) {
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  auto cancel = make_pipe();
  if (!cancel) return std::unexpected(cancel.error());
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());
  auto lifeline = make_pipe();
  if (!lifeline) return std::unexpected(lifeline.error());
  Fd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) return std::unexpected(last_error());

  std::string program = command.program.native();
  std::vector<std::string> arguments = command.arguments;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(program.data());
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const std::string directory = command.working_directory.native();

  ChildSetup setup;
  setup.program = program.c_str();
  setup.argv = argv.data();
  setup.envp = environ;
  setup.directory = directory.empty() ? nullptr : directory.c_str();
  setup.input = input.get();
  setup.output = out->write.get();
  setup.error = err->write.get();
  setup.report = report->write.get();
#if defined(__linux__)
  WatcherStart watcher;
  if (auto prepared = watcher.prepare(lifeline->read.get())) return std::unexpected(prepared);
  setup.watcher_actions = watcher.actions();
  setup.watcher_attributes = watcher.attributes();
#endif
  setup.parent = ::getpid();
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  setup.max_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;

  // Every signal blocked while forking: the child must not run one of the launcher's handlers
  // before it has reset them.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) run_child(setup);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(std::error_code(fork_error, std::generic_category()));

  // The child holds its own copies now; its report arrives once it has run its program or
  // failed to.
  report->write.reset();
  out->write.reset();
  err->write.reset();
  lifeline->read.reset();
  int child_error = 0;
  std::size_t received = 0;
  while (received < sizeof child_error) {
    const ssize_t count =
        ::read(report->read.get(), reinterpret_cast<char*>(&child_error) + received,
               sizeof child_error - received);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    received += static_cast<std::size_t>(count);
  }
  if (received == sizeof child_error) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::error_code(child_error, std::generic_category()));
  }
  return std::make_unique<PosixProcess>(pid, std::move(out->read), std::move(err->read),
                                        std::move(*cancel), std::move(lifeline->write));
}

}  // namespace platform::detail

#endif  // _WIN32
