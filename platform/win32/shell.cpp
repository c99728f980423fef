/*
 * Holds the desktop side of the program: the single-instance claims, opening folders and links,
 * the log file and the error box. Both acquire functions wrap one kernel handle in an
 * InstanceGuard, and while that guard lives a second claim gets AlreadyRunning; destroying it or
 * ending the process gives the claim up. open_folder and open_link take their command from
 * opener_command and pass it to start_detached, which makes one UTF-16 command line of it. Text
 * that cannot be converted is returned as an error before a process or mutex is created, while the
 * error box goes on with an empty string.
 */
#ifdef _WIN32

#include "platform/shell.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/win32/wide.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Starts a program with its arguments, no window of its own for a console program, without
// waiting; closes the handles at once.
std::expected<void, std::error_code> start_detached(const std::string& program,
                                                    const std::vector<std::string>& arguments,
                                                    DWORD flags) {
  auto line = windows_command_line(program, arguments);
  if (!line) return std::unexpected(line.error());
  auto widened = detail::widen(*line);
  if (!widened) return std::unexpected(widened.error());
  // CreateProcessW may write into the command line it is given, so it needs a mutable buffer of
  // its own.
  std::wstring wide = std::move(*widened);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // With no application name, the system takes the program from the start of the command line and
  // searches for it, which is how a bare name such as explorer.exe is found.
  if (!::CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                        &startup, &info)) {
    return std::unexpected(detail::last_win32_error());
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

}  // namespace

// Owns the one handle behind an InstanceGuard. A null object means nothing to close; a failed
// CreateFileW returns before a Handle is made, so INVALID_HANDLE_VALUE is not stored here.
struct InstanceGuard::Handle {
  HANDLE object = nullptr;  // the named mutex or the open lock file
  ~Handle() {
    if (object != nullptr) ::CloseHandle(object);
  }
};

// These members are defined after Handle because destroying the unique_ptr needs the complete
// type.
InstanceGuard::InstanceGuard(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() = default;

// The claim is the existence of a named mutex, not its ownership, so nobody waits on it or
// releases it. The folder plays no part here. The system removes the mutex with its last handle,
// so a crashed instance leaves no stale claim.
std::expected<InstanceResult, std::error_code> acquire_instance_guard(std::string_view name,
                                                                      const fs::path&) {
  auto widened = detail::widen(name);
  if (!widened) return std::unexpected(widened.error());
  // The Local prefix keeps the name within one logon session, so two users logged in at once do
  // not block each other.
  const std::wstring wide = L"Local\\" + *widened;
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, wide.c_str());
  // Read at once, before another call can overwrite it: CreateMutexW also succeeds for an existing
  // mutex, and this code alone tells the two cases apart.
  const DWORD error = ::GetLastError();
  if (mutex == nullptr) {
    return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
  }
  if (error == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return InstanceResult{InstanceState::AlreadyRunning, nullptr};
  }
  auto handle = std::make_unique<InstanceGuard::Handle>();
  handle->object = mutex;
  return InstanceResult{InstanceState::Acquired,
                        std::make_unique<InstanceGuard>(std::move(handle))};
}

std::expected<InstanceResult, std::error_code> acquire_data_folder_lock(const fs::path& folder) {
  // The file stays on disk after the guard is gone. Its presence means nothing, only an open
  // handle does. The folder must exist already, as OPEN_ALWAYS creates just the file.
  const fs::path file = folder / (std::string(kInstanceName) + ".lock");
  // No sharing: a second open fails with a sharing violation while this handle is open. The
  // handle is not inheritable, so a started game never holds it.
  HANDLE opened = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
      return InstanceResult{InstanceState::AlreadyRunning, nullptr};
    }
    return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
  }
  auto handle = std::make_unique<InstanceGuard::Handle>();
  handle->object = opened;
  return InstanceResult{InstanceState::Acquired,
                        std::make_unique<InstanceGuard>(std::move(handle))};
}

// The first element is the program and the rest are its arguments; open_folder and open_link split
// the vector that way.
std::vector<std::string> opener_command(OpenTarget target, const std::string& argument) {
  if (target == OpenTarget::Folder) return {"explorer.exe", argument};
  return {"rundll32.exe", "url.dll,FileProtocolHandler", argument};
}

std::expected<void, std::error_code> open_folder(const fs::path& folder) {
  auto text = detail::narrow(folder.wstring());
  if (!text) return std::unexpected(text.error());
  auto command = opener_command(OpenTarget::Folder, *text);
  return start_detached(command.front(), {command.begin() + 1, command.end()}, 0);
}

std::expected<void, std::error_code> open_link(const std::string& url) {
  auto command = opener_command(OpenTarget::Link, url);
  return start_detached(command.front(), {command.begin() + 1, command.end()}, CREATE_NO_WINDOW);
}

// Returns null and sets error on failure; on success error is left untouched. Append-only access
// puts each write at the current end, and the sharing flags let others read, write, rename or
// delete the log while it is open.
std::FILE* open_log_file(const fs::path& path, std::error_code& error) {
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = detail::last_win32_error();
    return nullptr;
  }
  // From here the descriptor owns the handle, so the later failure path calls _close alone;
  // closing the handle as well would close it twice. Binary mode keeps line feeds as they are
  // written.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    error = std::make_error_code(std::errc::too_many_files_open);
    ::CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, "ab");
  if (file == nullptr) {
    error = std::make_error_code(std::errc::too_many_files_open);
    ::_close(fd);
  }
  return file;
}

// No descriptor is offered for termination requests on this platform, so there is also nothing to
// clear.
int termination_request_fd() { return -1; }
void clear_termination_requests() {}

// The text goes to stderr first, since MessageBoxW blocks until the user dismisses the box. The
// result is true whatever the box call returns.
bool show_system_error_box(const std::string& title, const std::string& text) {
  std::string line = title + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  auto wide_text = detail::widen(text);
  auto wide_title = detail::widen(title);
  ::MessageBoxW(nullptr, wide_text ? wide_text->c_str() : L"",
                wide_title ? wide_title->c_str() : L"", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return true;
}

}  // namespace platform

#endif  // _WIN32
