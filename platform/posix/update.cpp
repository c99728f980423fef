// POSIX half of the self-update's services: the own executable through /proc/self/exe,
// detached starts in a session of their own, waits on other processes through pidfds (Linux),
// whole-file reads and writes, copies that keep the permission bits, and replacement by
// rename(2). Every descriptor is opened close-on-exec: one inherited by a started launcher (the
// single-instance lock, say) would outlive the process that opened it.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

std::error_code last_error() { return {errno, std::generic_category()}; }

// Both branches report failure as -1 with errno set, so callers treat a build without the system
// call like a kernel that refuses it.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  // A pidfd is always close-on-exec.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// Waits until the descriptor is readable or `limit` has passed; true when readable.
std::expected<bool, std::error_code> poll_readable(int fd, std::chrono::milliseconds limit) {
  // Fixed once, so that polls interrupted by signals do not lengthen the total wait.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Rounded up: with 0.4 ms left the timeout is 1, where rounding down to 0 would make the loop
    // spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // A deadline already passed gives 0, which is a single look without waiting. A wait longer
    // than INT_MAX milliseconds is split: poll times out, the deadline is still ahead, and the
    // loop goes round again.
    const int timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeout);
    if (ready > 0) return true;
    if (ready == 0) {
      if (Clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// Follows the shell's convention: an exit with status 3 gives 3, death by SIGKILL (9) gives 128 +
// 9 = 137. A program that itself exits with 137 looks the same.
std::uint32_t exit_code(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return static_cast<std::uint32_t>(info.si_status) & 0xFFu;
  return 128u + static_cast<std::uint32_t>(info.si_status);
}

// The two flags record which init calls succeeded, so an early return destroys only what was
// really initialised.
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

// How long a start is retried while the program file is busy (another process, or a child
// forked elsewhere in this one that has not reached its exec yet, still holds it open for
// writing).
constexpr int kTextBusyAttempts = 50;
// The pause falls between attempts, so 50 attempts mean at most 49 pauses, about 980 ms, before
// the busy error is returned.
constexpr std::chrono::milliseconds kTextBusyPause{20};

}  // namespace

std::expected<std::filesystem::path, std::error_code> current_executable_path() {
  std::error_code error;
  // The kernel appends " (deleted)" to this link's text once the running file's name has been
  // removed, so the path has to be asked for before the executable is replaced.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error);
  return path;
}

// ---------------------------------------------------------------------------------------------
// Detached processes

struct DetachedProcess::State {
  pid_t pid = -1;
  int pidfd = -1;  // -1 where pidfds are not available: then polled with waitid
  // Once this is set the kernel may give the id to another process, so `pid` must no longer be
  // waited for or signalled; `code` holds the answer from then on.
  bool reaped = false;
  std::uint32_t code = 0;

  // Closing the pidfd neither stops nor reaps the child, so the process runs on after its handle
  // is gone.
  ~State() {
    if (pidfd >= 0) ::close(pidfd);
  }

  std::expected<std::optional<std::uint32_t>, std::error_code> poll_exit() {
    if (reaped) return code;
    siginfo_t info{};
    for (;;) {
      // With WNOHANG, waitid also succeeds when the child is still running, and si_pid is then 0.
      // Clearing it first makes that case certain to be told apart from an exit.
      info.si_pid = 0;
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == 0) break;
      if (errno != EINTR) return std::unexpected(last_error());
    }
    if (info.si_pid == 0) return std::nullopt;
    reaped = true;
    code = exit_code(info);
    return code;
  }
};

DetachedProcess::DetachedProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
DetachedProcess::DetachedProcess(DetachedProcess&&) noexcept = default;
DetachedProcess& DetachedProcess::operator=(DetachedProcess&&) noexcept = default;
DetachedProcess::~DetachedProcess() = default;

std::uint32_t DetachedProcess::id() const { return static_cast<std::uint32_t>(state_->pid); }

std::expected<std::optional<std::uint32_t>, std::error_code> DetachedProcess::try_wait() {
  return state_->poll_exit();
}

std::expected<std::optional<std::uint32_t>, std::error_code> DetachedProcess::wait_for(
    std::chrono::milliseconds limit) {
  auto done = state_->poll_exit();
  // Returns on an error or once there is an exit code. `*done` tests whether the optional holds a
  // value, not the value itself, so exit code 0 counts as finished.
  if (!done || *done) return done;
  if (state_->pidfd >= 0) {
    auto readable = poll_readable(state_->pidfd, limit);
    if (!readable) return std::unexpected(readable.error());
    // Whether the poll saw the exit or ran out of time, waitid decides: it reaps the child and
    // gives its code, or gives nullopt while the child still runs.
    return state_->poll_exit();
  }
  // Without a pidfd: look again every few milliseconds.
  const auto deadline = Clock::now() + limit;
  // With a limit of zero the loop is skipped and the check at the top was the whole answer.
  // Otherwise the wait can overrun the limit by about one sleep.
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    done = state_->poll_exit();
    if (!done || *done) return done;
  }
  return std::nullopt;
}

// Only sends the signal and does not wait. The child is reaped by a later try_wait or wait_for,
// which then reports 137 if SIGKILL ended it.
std::error_code DetachedProcess::terminate() {
  if (state_->reaped) return {};
  // Not reaped yet, so the id cannot belong to another process.
  if (::kill(state_->pid, SIGKILL) == 0 || errno == ESRCH) return {};
  return last_error();
}

std::expected<DetachedProcess, std::error_code> start_detached(const Command& command) {
  for (const auto& argument : command.arguments) {
    // The program receives its arguments as C strings, so "a\0b" would arrive as "a". Such an
    // argument is refused before anything is started.
    if (argument.find('\0') != std::string::npos) {
      return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
  }
  SpawnSetup setup;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) {
    return std::unexpected(std::error_code(rc, std::generic_category()));
  }
  setup.actions_ready = true;
  if (int rc = posix_spawnattr_init(&setup.attributes); rc != 0) {
    return std::unexpected(std::error_code(rc, std::generic_category()));
  }
  setup.attributes_ready = true;

  int rc = 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Closes every descriptor from 3 up in the child, including those that other code opened without
  // close-on-exec.
  rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif
  if (rc == 0 && !command.working_directory.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_directory.c_str());
  }
  // Blocked and ignored signals both survive an exec. The child therefore gets an empty mask and
  // default actions, whatever this process or the calling thread had set.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  // Covers the standard signals 1 to 31. SIGKILL and SIGSTOP are left out because their actions
  // cannot be changed.
  for (int signal = 1; signal < 32; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) sigaddset(&default_signals, signal);
  }
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
  // A new session has no controlling terminal, so Ctrl-C or a hangup on the launcher's terminal
  // does not reach the started process.
  flags |= POSIX_SPAWN_SETSID;
#endif
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attributes, flags);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attributes, &default_signals);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));

  std::error_code absolute_error;
  // Resolved against this process's current directory. The child changes to its working directory
  // before the exec, where a relative path would name something else.
  const std::filesystem::path program_path =
      std::filesystem::absolute(command.program, absolute_error);
  if (absolute_error) return std::unexpected(absolute_error);
  std::string program = program_path.native();
  std::vector<std::string> arguments = command.arguments;
  std::vector<char*> argv;
  // Two more than the arguments: the program's path in front and the closing null pointer. The
  // entries point into `program` and `arguments`, so neither may change before the last spawn
  // attempt.
  argv.reserve(arguments.size() + 2);
  argv.push_back(program.data());
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  for (int attempt = 1;; ++attempt) {
    rc =
        posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    // Only a busy program file is worth another try; any other error, like success, ends the loop
    // at once.
    if (rc != ETXTBSY || attempt >= kTextBusyAttempts) break;
    std::this_thread::sleep_for(kTextBusyPause);
  }
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));

  auto state = std::make_unique<DetachedProcess::State>();
  state->pid = pid;
  // The child is ours and not reaped, so the id still names it.
  state->pidfd = open_pidfd(pid);
  return DetachedProcess(std::move(state));
}

// ---------------------------------------------------------------------------------------------
// Waiting for another process

ProcessWaitHandle::ProcessWaitHandle(ProcessWaitHandle&& other) noexcept
    : native_(std::exchange(other.native_, -1)) {}

// The descriptor held so far is closed before the other's is taken over. -1 marks an empty handle,
// which the destructor skips; FileLock and InputFile follow the same rule.
ProcessWaitHandle& ProcessWaitHandle::operator=(ProcessWaitHandle&& other) noexcept {
  if (this != &other) {
    if (native_ >= 0) ::close(static_cast<int>(native_));
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

ProcessWaitHandle::~ProcessWaitHandle() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
}

std::expected<ProcessWaitHandle, std::error_code> ProcessWaitHandle::open(
    std::uint32_t process_id) {
  // Zero names no process here, and a value above INT_MAX would turn negative as a pid_t. Both are
  // answered as a process that does not exist.
  if (process_id == 0 || process_id > static_cast<std::uint32_t>(INT_MAX)) {
    return std::unexpected(std::make_error_code(std::errc::no_such_process));
  }
  // The process need not be a child. Once open, the descriptor stays tied to this one process,
  // even if its id is used again later.
  const int fd = open_pidfd(static_cast<pid_t>(process_id));
  if (fd < 0) return std::unexpected(last_error());
  return ProcessWaitHandle(fd);
}

std::expected<bool, std::error_code> ProcessWaitHandle::wait_for_exit(
    std::chrono::milliseconds limit) {
  // A pidfd becomes readable when its process ends and stays so, which means that asking again
  // gives the same answer. The exit code is not available this way.
  return poll_readable(static_cast<int>(native_), limit);
}

// ---------------------------------------------------------------------------------------------
// File locks

FileLock::FileLock(FileLock&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

// Assigning over a held lock releases it, since its descriptor is closed first.
FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (native_ >= 0) ::close(static_cast<int>(native_));
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (native_ >= 0) ::close(static_cast<int>(native_));  // closing releases the lock
}

// There are three outcomes: a lock, an empty optional when someone else holds a conflicting one,
// and an error for everything else. The lock belongs to this particular open of the file, so two
// calls within one process conflict just as two processes do.
std::expected<std::optional<FileLock>, std::error_code> FileLock::try_lock(
    const std::filesystem::path& path, FileLockMode mode) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  // Takes ownership right away, so each return below that does not hand the lock out closes the
  // descriptor.
  FileLock lock(fd);
  const int operation = (mode == FileLockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  for (;;) {
    if (::flock(fd, operation) == 0) return std::optional<FileLock>(std::move(lock));
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// ---------------------------------------------------------------------------------------------
// Files

InputFile::InputFile(InputFile&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (native_ >= 0) ::close(static_cast<int>(native_));
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

InputFile::~InputFile() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
}

std::expected<InputFile, std::error_code> InputFile::open(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return InputFile(fd);
}

// May deliver fewer bytes than the buffer holds; for a non-empty buffer 0 means the end of the
// file.
std::expected<std::size_t, std::error_code> InputFile::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(native_), buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<std::size_t, std::error_code> InputFile::read_at(std::uint64_t offset,
                                                               std::span<char> buffer) {
  // Such an offset would turn negative as an off_t. No file reaches that far, so it reads as the
  // end of the file. pread leaves the file position alone, so read and read_at can be mixed.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  for (;;) {
    const ssize_t count = ::pread(static_cast<int>(native_), buffer.data(), buffer.size(),
                                  static_cast<off_t>(offset));
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<std::uint64_t, std::error_code> InputFile::size() {
  struct stat info {};
  if (::fstat(static_cast<int>(native_), &info) != 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(info.st_size);
}

namespace {

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // A write may take only part of the data: if 4 of 10 bytes were taken, the next round offers
    // the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::error_code> write_with_flags(const std::filesystem::path& path,
                                                      std::string_view bytes, int flags) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  auto written = write_all(fd, bytes);
  // Closed before the results are looked at, so that no path leaks the descriptor. Some file
  // systems report a failed write only here, but an error from write_all takes precedence.
  const int closed = ::close(fd);
  if (!written) return written;
  // On Linux the descriptor is already released when close reports EINTR, so this neither counts
  // as a failure nor may be retried.
  if (closed != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
}

}  // namespace

std::expected<void, std::error_code> write_file(const std::filesystem::path& path,
                                                std::string_view bytes) {
  return write_with_flags(path, bytes, O_TRUNC);
}

std::expected<void, std::error_code> append_to_file(const std::filesystem::path& path,
                                                    std::string_view bytes) {
  return write_with_flags(path, bytes, O_APPEND);
}

std::expected<void, std::error_code> copy_file_keeping_permissions(
    const std::filesystem::path& from, const std::filesystem::path& to) {
  auto source = InputFile::open(from);
  if (!source) return std::unexpected(source.error());
  struct stat info {};
  // Asks the open descriptor and not the path, so the mode and the bytes come from the same file
  // even if the path is replaced meanwhile.
  if (::fstat(static_cast<int>(source->native_handle()), &info) != 0) {
    return std::unexpected(last_error());
  }
  // Drops the file type and keeps the permission bits with setuid, setgid and sticky: 0100755
  // becomes 0755. The fchmod follows the last write because writing can clear setuid and setgid,
  // and because an existing target keeps its old mode when opened.
  const mode_t mode = info.st_mode & 07777;
  int fd = -1;
  do {
    fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  std::vector<char> buffer(65536);
  // Starts out as success, so an empty source, whose first read gives 0, leads to an empty copy
  // and no error.
  std::expected<void, std::error_code> result;
  for (;;) {
    auto read = source->read(buffer);
    if (!read) {
      result = std::unexpected(read.error());
      break;
    }
    if (*read == 0) break;
    result = write_all(fd, std::string_view(buffer.data(), *read));
    if (!result) break;
  }
  // The creation mask may have removed bits; the copy gets exactly the original's.
  if (result && ::fchmod(fd, mode) != 0) result = std::unexpected(last_error());
  const int closed = ::close(fd);
  if (result && closed != 0 && errno != EINTR) result = std::unexpected(last_error());
  return result;
}

std::expected<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path) {
  struct stat info {};
  // lstat does not follow links, so a link is reported as Link even when it points to a directory
  // or to nothing.
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(last_error());
  if (S_ISREG(info.st_mode)) return EntryKind::RegularFile;
  if (S_ISDIR(info.st_mode)) return EntryKind::Directory;
  if (S_ISLNK(info.st_mode)) return EntryKind::Link;
  return EntryKind::Other;
}

std::expected<bool, std::error_code> has_execute_permission(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(last_error());
  // True when the owner, the group or others may execute, so 0644 gives false and 0744 true. It
  // does not tell whether the current user is the one allowed to.
  return (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::expected<FixedVersionRecord, VersionReadError> read_executable_version(
    const std::filesystem::path& path) {
  return read_version_note(path);
}

}  // namespace platform

#endif  // _WIN32
