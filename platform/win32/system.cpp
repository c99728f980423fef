/*
 * Turns system errors into UTF-8 text and answers whether one means a missing or an already
 * existing entry. Raw Win32 codes are interpreted only under std::system_category, because the
 * same number means something else in another category. last_system_error has to be called right
 * after the failed call, before another one replaces the thread's last error.
 */
#ifdef _WIN32

#include "platform/system.hpp"

#include <windows.h>

#include "platform/win32/wide.hpp"

namespace platform {

std::error_code last_system_error() { return detail::last_win32_error(); }

std::string error_text(const std::error_code& error) {
  if (error.category() != std::system_category()) return error.message();
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, so it is released with LocalFree, and only after narrow has
  // copied the trimmed text out of it.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
      nullptr);
  if (length == 0 || buffer == nullptr) return error.message();
  std::wstring_view text(buffer, length);
  // The system's texts end with a line break.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  auto utf8 = detail::narrow(text);
  LocalFree(buffer);
  if (!utf8 || utf8->empty()) return error.message();
  return *utf8;
}

bool is_not_found_error(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) return true;
  if (error.category() != std::system_category()) return false;
  // Windows has separate codes for a missing file and a missing folder on the way to it; both
  // count as not found.
  return error.value() == ERROR_FILE_NOT_FOUND || error.value() == ERROR_PATH_NOT_FOUND;
}

bool is_already_exists_error(const std::error_code& error) {
  if (error == std::errc::file_exists) return true;
  if (error.category() != std::system_category()) return false;
  return error.value() == ERROR_FILE_EXISTS || error.value() == ERROR_ALREADY_EXISTS;
}

std::uint64_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace platform

#endif  // _WIN32
