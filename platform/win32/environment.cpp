#ifdef _WIN32

#include <windows.h>

#include "platform/platform.hpp"
#include "platform/win32/wide.hpp"

namespace platform {

std::optional<std::string> environment_variable(const std::string& name) {
  const auto wide_name = detail::widen(name);
  if (!wide_name) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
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

}  // namespace platform

#endif  // _WIN32
