#pragma once
// The offline player identity: Minecraft runs in offline mode, so a player is a checked name and
// a UUID derived from that name, and the game receives a fixed access token and user type.

#include <concepts>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"

namespace launcher_core {

inline constexpr std::uint64_t kOfflineNameMinLength = 3;
inline constexpr std::uint64_t kOfflineNameMaxLength = 16;

// Why a player name was refused. Counts and the index are in characters, not bytes. No variant
// has a cause.
class OfflineNameError final : public Error {
 public:
  struct TooShort {
    std::uint64_t length;
    std::uint64_t minimum;
    bool operator==(const TooShort&) const = default;
  };
  struct TooLong {
    std::uint64_t length;
    std::uint64_t maximum;
    bool operator==(const TooLong&) const = default;
  };
  struct InvalidCharacter {
    char32_t character;
    std::uint64_t index;
    bool operator==(const InvalidCharacter&) const = default;
  };
  // Not produced by the name check; kept for callers that read a stored UUID.
  struct InvalidUuid {
    UuidParseError source;
  };
  using Variant = std::variant<TooShort, TooLong, InvalidCharacter, InvalidUuid>;

  template <class V>
    requires std::constructible_from<Variant, V&&>
  OfflineNameError(V&& variant) : variant_(std::forward<V>(variant)) {}  // NOLINT: implicit

  const Variant& variant() const { return variant_; }

  std::string message() const override;
  std::string debug() const override;

 private:
  Variant variant_;
};

// A player name that passed `validate_offline_name`, with its offline UUID.
struct OfflineIdentity {
  std::string name;
  std::string uuid;
  bool operator==(const OfflineIdentity&) const = default;
};

// The authentication values of the game's launch arguments.
struct LaunchAuth {
  std::string player_name;
  std::string uuid;
  std::string access_token;  // always "0": offline play carries no credential
  std::string user_type;     // always "legacy"
  bool operator==(const LaunchAuth&) const = default;
};

// Checks a player name exactly as given (nothing trimmed): 3 to 16 characters, each an ASCII
// letter, an ASCII digit or "_". The length is checked before the characters. Bytes that are
// not valid UTF-8 count as one U+FFFD each.
std::expected<void, OfflineNameError> validate_offline_name(std::string_view name);

// The name-based (version 3) UUID of "OfflinePlayer:" + name, as 36 lower-case characters in
// the 8-4-4-4-12 layout. Does not validate the name.
std::string offline_player_uuid(std::string_view name);

// Validates the name and pairs it with its UUID.
std::expected<OfflineIdentity, OfflineNameError> offline_identity(std::string_view name);

LaunchAuth offline_launch_auth(const OfflineIdentity& identity);

}  // namespace launcher_core
