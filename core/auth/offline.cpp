/*
 * Turns a player name into the identity and launch values of an offline game. offline_identity
 * checks the name first and derives a UUID only from one that passed; offline_launch_auth then
 * joins that pair with two fixed strings. No state is kept between calls, so the same name gives
 * the same UUID each time. A refusal is a typed error that can be rendered as a sentence or as a
 * struct-like debug text.
 */
#include "core/auth/offline.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/errors/error_support.hpp"
#include "core/errors/text.hpp"

namespace launcher_core {

namespace {

// Hashed together with the name, so changing this text would give each player a different UUID.
constexpr std::string_view kUuidNamePrefix = "OfflinePlayer:";

// Explicit ranges keep the test to ASCII whatever the locale: U+00E9 is a letter but is refused.
bool is_name_character(char32_t c) {
  return c == U'_' || (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') ||
         (c >= U'A' && c <= U'Z');
}

}  // namespace

std::string OfflineNameError::message() const {
  return std::visit(Overloaded{
                        [](const TooShort& v) {
                          return fmt::format("offline username has length {}, minimum is {}",
                                             v.length, v.minimum);
                        },
                        [](const TooLong& v) {
                          return fmt::format("offline username has length {}, maximum is {}",
                                             v.length, v.maximum);
                        },
                        [](const InvalidCharacter& v) {
                          return fmt::format(
                              "offline username contains invalid character {} at index {}",
                              quote_char(v.character), v.index);
                        },
                        [](const InvalidUuid& v) {
                          return fmt::format("invalid offline UUID: {}", v.source.message());
                        },
                    },
                    variant_);
}

std::string OfflineNameError::debug() const {
  return std::visit(
      Overloaded{
          [](const TooShort& v) {
            return DebugStruct("TooShort")
                .field("length", std::to_string(v.length))
                .field("minimum", std::to_string(v.minimum))
                .finish();
          },
          [](const TooLong& v) {
            return DebugStruct("TooLong")
                .field("length", std::to_string(v.length))
                .field("maximum", std::to_string(v.maximum))
                .finish();
          },
          [](const InvalidCharacter& v) {
            return DebugStruct("InvalidCharacter")
                .field("character", quote_char(v.character))
                .field("index", std::to_string(v.index))
                .finish();
          },
          [](const InvalidUuid& v) { return debug_tuple("InvalidUuid", v.source.debug()); },
      },
      variant_);
}

std::expected<void, OfflineNameError> validate_offline_name(std::string_view name) {
  // The repaired copy serves the check alone. A replaced byte becomes U+FFFD, which is no name
  // character, so a name that passes is plain ASCII and equal to the caller's bytes.
  const std::string text = to_utf8_lossy(name);
  std::vector<char32_t> characters;
  characters.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto c = decode_utf8(text, pos);
    if (!c) {  // not reached: `text` is valid UTF-8
      ++pos;
      c = U'\uFFFD';
    }
    characters.push_back(*c);
  }
  // Counts decoded characters, not bytes: two U+00E9 take four bytes but give length 2, which is
  // too short.
  const std::uint64_t length = characters.size();
  if (length < kOfflineNameMinLength) {
    return std::unexpected<OfflineNameError>(
        OfflineNameError::TooShort{length, kOfflineNameMinLength});
  }
  if (length > kOfflineNameMaxLength) {
    return std::unexpected<OfflineNameError>(
        OfflineNameError::TooLong{length, kOfflineNameMaxLength});
  }
  // Stops at the first bad character: "ab-d!" reports "-" at index 2.
  for (std::uint64_t index = 0; index < length; ++index) {
    if (!is_name_character(characters[index])) {
      return std::unexpected<OfflineNameError>(
          OfflineNameError::InvalidCharacter{characters[index], index});
    }
  }
  return {};
}

std::string offline_player_uuid(std::string_view name) {
  std::string input(kUuidNamePrefix);
  input += name;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_length = 0;
  if (EVP_Digest(input.data(), input.size(), digest.data(), &digest_length, EVP_md5(), nullptr) !=
          1 ||
      digest_length != 16) {
    // Only a crypto library configured without MD5 gets here; no identity can be made then.
    std::fputs("MD5 is not available from the crypto library\n", stderr);
    std::abort();
  }
  // The high half of byte 6 becomes the version, 3, and the low half stays: 0xAB becomes 0x3B.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x30);
  // The top two bits of byte 8 become binary 10, the RFC variant: 0xFF becomes 0xBF and 0x00
  // becomes 0x80.
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  std::string uuid;
  uuid.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, so 32 hex digits and 4 hyphens make the 36
    // characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) uuid += '-';
    uuid += fmt::format("{:02x}", digest[i]);
  }
  return uuid;
}

std::expected<OfflineIdentity, OfflineNameError> offline_identity(std::string_view name) {
  std::string copy(name);
  if (auto valid = validate_offline_name(copy); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  std::string uuid = offline_player_uuid(copy);
  return OfflineIdentity{std::move(copy), std::move(uuid)};
}

LaunchAuth offline_launch_auth(const OfflineIdentity& identity) {
  // Filled by position, and the four fields are all strings: a swapped pair would still compile.
  return LaunchAuth{identity.name, identity.uuid, "0", "legacy"};
}

}  // namespace launcher_core
