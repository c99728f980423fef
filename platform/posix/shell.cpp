/*
 * Keeps a second launcher from running beside the first, hands folders and links to the desktop's
 * opener, opens the log, and turns termination signals into something an event loop can poll. The
 * guards are flock locks on small files, held for as long as the returned handle keeps its
 * descriptor open. The signal part shares one global pipe: the handler writes a byte, the
 * descriptor from termination_request_fd becomes readable, and clear_termination_requests empties
 * it. So termination_request_fd has to run first, because it creates the pipe and installs the
 * handler.
 */
#ifndef _WIN32

#include "platform/shell.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {

namespace fs = std::filesystem;

struct InstanceGuard::Handle {
  int fd = -1;
  ~Handle() {
    if (fd >= 0) ::close(fd);  // closing releases the lock
  }
};

InstanceGuard::InstanceGuard(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() = default;

namespace {

// Locks `file` (created when missing, mode 0600, never through a link, close-on-exec).
std::expected<InstanceResult, std::error_code> lock_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  auto handle = std::make_unique<InstanceGuard::Handle>();
  handle->fd = fd;
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK, which is reported as an
  // ordinary result and not as an error. On both failure paths `handle` closes the descriptor.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) return InstanceResult{InstanceState::AlreadyRunning, nullptr};
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
  return InstanceResult{InstanceState::Acquired,
                        std::make_unique<InstanceGuard>(std::move(handle))};
}

// The user's runtime folder: $XDG_RUNTIME_DIR when it is an absolute path. A folder it names that
// does not exist is created, private to the user (as Qt creates it later anyway), so every
// launcher of the session looks for the guard in the same place. Empty when the variable is not
// set, or names something that is not a folder or cannot be made one: the temporary folder is
// used instead.
fs::path user_runtime_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') return {};
  const fs::path folder(runtime);
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as existing and nothing is
  // created in its place. The stat below does follow it, fails, and the result is empty.
  if (!fs::exists(fs::symlink_status(folder, error))) {
    // create_directories returns true only when it made the folder, so the mode of one that
    // already existed is left alone.
    if (fs::create_directories(folder, error) && !error) ::chmod(folder.c_str(), 0700);
  }
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return {};
  return folder;
}

}  // namespace

std::expected<InstanceResult, std::error_code> acquire_instance_guard(std::string_view name,
                                                                      const fs::path& folder) {
  fs::path file;
  if (!folder.empty()) {
    file = folder / (std::string(name) + ".lock");
  } else if (const fs::path runtime = user_runtime_folder(); !runtime.empty()) {
    file = runtime / (std::string(name) + ".lock");
  } else {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    // The temporary folder is shared between users, so the user id keeps their locks apart: name
    // "app" and user 1000 give "app-1000.lock".
    file = temp / (std::string(name) + "-" + std::to_string(::getuid()) + ".lock");
  }
  return lock_file(file);
}

std::expected<InstanceResult, std::error_code> acquire_data_folder_lock(const fs::path& folder) {
  return lock_file(folder / (std::string(kInstanceName) + ".lock"));
}

namespace {

// Starts the opener (found on PATH) with an argument vector, no shell; a detached thread reaps it.
std::expected<void, std::error_code> spawn_opener(OpenTarget target, const std::string& argument) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> command = opener_command(target, argument);
  const std::string& program = command.front();
  // These pointers refer to the strings in `command`, which must stay unchanged until the spawn
  // has returned.
  std::vector<char*> argv;
  for (auto& part : command) argv.push_back(part.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::unexpected(std::error_code(error, std::generic_category()));
  // Without this wait the finished opener would stay a zombie. The caller learns only whether the
  // opener started, not how it ended.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace

std::vector<std::string> opener_command(OpenTarget, const std::string& argument) {
  return {"xdg-open", argument};
}

std::expected<void, std::error_code> open_folder(const fs::path& folder) {
  return spawn_opener(OpenTarget::Folder, folder.string());
}

std::expected<void, std::error_code> open_link(const std::string& url) {
  return spawn_opener(OpenTarget::Link, url);
}

std::FILE* open_log_file(const fs::path& path, std::error_code& error) {
  // With O_APPEND each write goes to the current end of the file, even when another process
  // appends to it too.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) {
    error = std::error_code(errno, std::generic_category());
    ::close(fd);
  }
  return file;
}

namespace {
int termination_pipe[2] = {-1, -1};

// Runs in signal context, so it only calls write. errno is restored because the signal may land
// between a failed call and the check of its errno.
void on_termination_signal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(termination_pipe[1], &byte, 1);
  errno = saved;
}
}  // namespace

int termination_request_fd() {
  static const int fd = [] {
    // Non-blocking at both ends: the handler cannot hang on a full pipe, and the draining loop
    // stops once the pipe is empty. The pipe exists before the handlers that write to it are
    // installed. A failure is remembered as -1 and not tried again.
    if (::pipe2(termination_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    return termination_pipe[0];
  }();
  return fd;
}

void clear_termination_requests() {
  char buffer[64];
  if (termination_pipe[0] < 0) return;
  while (::read(termination_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

bool show_system_error_box(const std::string& title, const std::string& text) {
  std::string line = title + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return false;
}

}  // namespace platform

#endif  // _WIN32
