#pragma once
// UTF-8 <-> UTF-16 conversions for the Win32 half of the platform layer. Both refuse invalid input
// instead of replacing it: an argument or a name that changed on the way would be a different one.
#ifdef _WIN32

#include <windows.h>

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::detail {

inline std::error_code win32_error(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}

inline std::error_code last_win32_error() { return win32_error(GetLastError()); }

inline std::expected<std::wstring, std::error_code> widen(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                       static_cast<int>(utf8.size()), nullptr, 0);
  if (size <= 0) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), size);
  return wide;
}

inline std::expected<std::string, std::error_code> narrow(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                       static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                      utf8.data(), size, nullptr, nullptr);
  return utf8;
}

}  // namespace platform::detail

#endif  // _WIN32
