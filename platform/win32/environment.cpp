/*
 * Fetches environment variables and the command line through the wide Win32 calls and passes the
 * text through detail::narrow before returning it.
 */
#ifdef _WIN32

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include "platform/platform.hpp"
#include "platform/win32/wide.hpp"

namespace platform {

std::optional<std::string> environment_variable(const std::string& name) {
  const auto wide_name = detail::widen(name);
  if (!wide_name) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    // A length of 0 can mean an empty variable or a missing one, so the last error is cleared
    // first; a stale ERROR_ENVVAR_NOT_FOUND would make an empty variable look absent.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A 300-character value first reports 301, so the buffer grows to 301 and the second pass
    // reports 300, which fits. Looping also covers a value that grows between the calls.
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.resize(length);  // the size needed, terminator included
  }
  auto utf8 = detail::narrow(value);
  if (!utf8) return std::nullopt;
  return *utf8;
}

std::expected<std::vector<std::string>, std::error_code> command_line_arguments(int argc,
                                                                                char** argv) {
  // main's argv went through the ANSI code page; the wide command line is what the starter gave.
  (void)argc;
  (void)argv;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::unexpected(detail::last_win32_error());
  std::vector<std::string> arguments;
  std::error_code failure;
  // Index 0 is the program itself and is left out.
  for (int i = 1; i < count; ++i) {
    auto utf8 = detail::narrow(wide[i]);
    if (!utf8) {
      failure = utf8.error();
      // Leaves the loop instead of returning, so that the array is still freed below.
      break;
    }
    arguments.push_back(std::move(*utf8));
  }
  LocalFree(wide);
  if (failure) return std::unexpected(failure);
  return arguments;
}

}  // namespace platform

#endif  // _WIN32
