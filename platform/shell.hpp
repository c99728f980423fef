#pragma once
// Operating-system services of the desktop program: its own executable, the single-instance
// guard, opening a folder or a web link with the system's handler, and the plain half of an
// error message box.
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// The name of the launcher's single-instance guard: on Windows the named mutex
// "Local\<name>", elsewhere a lock file "<name>.lock" in the user's runtime folder.
inline constexpr std::string_view kInstanceName =
    "QuorvaleLauncher-4A8CF876-8460-4C22-8771-657F401FBFA0";

// Held while this process is the one running launcher; releasing it (destruction) lets the next
// one start. The system releases it too when the process dies.
class InstanceGuard {
 public:
  struct Handle;
  explicit InstanceGuard(std::unique_ptr<Handle> handle);
  InstanceGuard(InstanceGuard&&) noexcept;
  InstanceGuard& operator=(InstanceGuard&&) noexcept;
  ~InstanceGuard();

 private:
  std::unique_ptr<Handle> handle_;
};

enum class InstanceState { Acquired, AlreadyRunning };

struct InstanceResult {
  InstanceState state = InstanceState::AlreadyRunning;
  std::unique_ptr<InstanceGuard> guard;  // set when acquired
};

// Takes the guard of `name`. On POSIX the lock file lies in $XDG_RUNTIME_DIR (a folder it names
// that is missing is created, mode 0700), else (not set, or no folder can be had there) in the
// temporary folder with the user id in its name; it is opened close-on-exec and without
// following a link, mode 0600, so a started game never holds it. `folder`, when not empty,
// replaces that folder (tests).
std::expected<InstanceResult, std::error_code> acquire_instance_guard(
    std::string_view name = kInstanceName, const std::filesystem::path& folder = {});

// Takes the lock of one data folder: the file "<kInstanceName>.lock" in `folder` (which must
// exist), opened exclusively on Windows and locked with flock elsewhere; never inherited by a
// started program, released when the guard is dropped or the process dies. Every program that
// works in a data folder holds it while it does, so two of them never share one folder.
std::expected<InstanceResult, std::error_code> acquire_data_folder_lock(
    const std::filesystem::path& folder);

enum class OpenTarget { Folder, Link };

// The program and arguments that open a folder or a link: "explorer.exe" with the folder, or
// "rundll32.exe" with "url.dll,FileProtocolHandler" and the link, on Windows; "xdg-open" with the
// folder or link elsewhere.
std::vector<std::string> opener_command(OpenTarget target, const std::string& argument);

// Opens a folder in the system's file manager ("explorer.exe <folder>" on Windows, "xdg-open"
// elsewhere), without waiting. Fails only when the program cannot be started.
std::expected<void, std::error_code> open_folder(const std::filesystem::path& folder);

// Hands a web link to the system's handler ("rundll32.exe url.dll,FileProtocolHandler <url>"
// with no console on Windows, "xdg-open" elsewhere), without waiting. The caller checks the link.
std::expected<void, std::error_code> open_link(const std::string& url);

// Writes "title: text" and a line end to standard error (always), and on Windows shows the
// system's error message box (OK button, error icon, foreground, no owner), returning when it is
// dismissed. True when a box was shown (Windows), false when only the text was written.
bool show_system_error_box(const std::string& title, const std::string& text);

// Opens a log file for appending, creating it when missing; never inherited by a child. On
// Windows others may read, write, rename and delete it meanwhile (a second launcher appends to
// the same file, the first one rotates it). Nullptr with `error` set on failure.
std::FILE* open_log_file(const std::filesystem::path& path, std::error_code& error);

// A descriptor that becomes readable when the process is asked to end (SIGINT or SIGTERM on
// POSIX; the handlers are installed by the first call). -1 where the system delivers its close
// request to the window instead (Windows).
int termination_request_fd();
// Empties the descriptor after it became readable.
void clear_termination_requests();

}  // namespace platform
