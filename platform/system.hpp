#pragma once
// The operating system's errors and the running process, implemented in platform/posix/ and
// platform/win32/.

#include <cstdint>
#include <string>
#include <system_error>

namespace platform {

// The error the last failed system call of this thread left: errno (generic category) on POSIX,
// GetLastError (system category) on Windows.
std::error_code last_system_error();

// The system's own text for an error, without a trailing line break: strerror's text on POSIX,
// FormatMessageW's (in the user's language) for a Win32 error code on Windows. Other categories
// give their own message.
std::string error_text(const std::error_code& error);

// Whether an error says that nothing is at a path (on Windows also: a folder on the way is
// missing).
bool is_not_found_error(const std::error_code& error);

// Whether an error says that something is already at a path.
bool is_already_exists_error(const std::error_code& error);

// The id of the running process.
std::uint64_t current_process_id();

}  // namespace platform
