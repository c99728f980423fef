/*
 * Encrypts or decrypts a byte string through DPAPI under the current user's key, which is why the
 * key path argument is ignored and no default key path exists.
 */
#ifdef _WIN32

#include "platform/data_protection.hpp"

#include <windows.h>
// After windows.h.
#include <dpapi.h>
#include <wincrypt.h>

#include "platform/win32/wide.hpp"

namespace platform {

namespace fs = std::filesystem;

std::expected<fs::path, std::error_code> default_protection_key_path() {
  // The system keeps the user's key.
  return std::unexpected(std::make_error_code(std::errc::not_supported));
}

std::expected<std::string, std::error_code> protect_data(std::string_view data, bool protect,
                                                         const fs::path&) {
  // Tested in both directions before the size is narrowed to DWORD; a size equal to the limit is
  // refused too.
  if (data.size() >= kProtectInputLimit) {
    return std::unexpected(make_error_code(DataProtectionError::InputTooLarge));
  }
  DATA_BLOB input{static_cast<DWORD>(data.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
  DATA_BLOB output{0, nullptr};
  const BOOL done = protect ? CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr,
                                               CRYPTPROTECT_UI_FORBIDDEN, &output)
                            : CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr,
                                                 CRYPTPROTECT_UI_FORBIDDEN, &output);
  if (!done) return std::unexpected(detail::last_win32_error());
  std::string result;
  // DPAPI allocates the output with LocalAlloc, so it is copied and then freed here. It is wiped
  // first because after decryption it holds the plaintext.
  if (output.pbData != nullptr) {
    result.assign(reinterpret_cast<const char*>(output.pbData), output.cbData);
    SecureZeroMemory(output.pbData, output.cbData);
    LocalFree(output.pbData);
  }
  return result;
}

}  // namespace platform

#endif  // _WIN32
