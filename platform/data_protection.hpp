#pragma once
// Per-user data protection: bytes that only the current user on this machine can read back (the
// saved sign-in session).
//
// Windows: the system's data protection (CryptProtectData / CryptUnprotectData, no description,
// no extra entropy, no prompt, CRYPTPROTECT_UI_FORBIDDEN), bound to the Windows user.
//
// POSIX: AES-256-GCM with a random 32-byte key of this user, kept in a file that only the user
// can read. The protected form is the magic "QVP1", a 12-byte random nonce, the ciphertext and the
// 16-byte tag. There is no plain-text fallback: without a usable key nothing is protected or
// unprotected. The key file is created once, atomically, and never replaced: a key file that is
// not a 32-byte regular file of this user without group or other permission bits is an error.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Inputs of this many bytes or more are refused before anything is done.
inline constexpr std::uint64_t kProtectInputLimit = 0x1'0000'0000ULL;  // 4 GiB

// The failures of data protection that are not plain operating-system errors.
enum class DataProtectionError {
  InputTooLarge = 1,     // the input is 4 GiB or more
  InvalidKeyFile,        // the key file is not a private 32-byte regular file of this user
  NotProtectedData,      // the bytes are not in the protected form
  AuthenticationFailed,  // the bytes were protected with another key or were changed
  CryptoFailure,         // the cryptographic library failed
};

const std::error_category& data_protection_category();
std::error_code make_error_code(DataProtectionError error);

// The POSIX key file: "QuorvaleLauncher/data-protection.key" in $XDG_CONFIG_HOME (when it is an
// absolute path), else in ~/.config. Outside the launcher's data folder, so that copying the data
// folder never copies the key with it.
std::expected<std::filesystem::path, std::error_code> default_protection_key_path();

// Protects (`protect` true) or unprotects (false) `data`. `key_file` replaces the default key
// path on POSIX (tests); Windows ignores it. Protecting creates the key file (and its folder,
// mode 0700) when there is none; unprotecting never creates one.
std::expected<std::string, std::error_code> protect_data(
    std::string_view data, bool protect, const std::filesystem::path& key_file = {});

}  // namespace platform

template <>
struct std::is_error_code_enum<platform::DataProtectionError> : std::true_type {};
