/*
 * Follows an offline player name from validation to the values used for launching. Validation
 * either accepts the text as it stands or gives a typed error with the length or the offending
 * character and its index. The UUID is computed from the name alone and does not depend on
 * validation, while building an identity validates first and passes the name error on. The launch
 * values are then made from the finished identity.
 */
#include "core/auth/offline.hpp"

#include <gtest/gtest.h>

namespace launcher_core {
namespace {

using E = OfflineNameError;

TEST(OfflineName, ValidationTable) {
  struct Case {
    std::string name;
    std::optional<E::Variant> error;
  };
  // Lengths 3 and 16 are the accepted ends of the range. Spaces at either end are refused, not
  // trimmed, and the first bad character is the one reported. A byte that is not valid UTF-8 is
  // reported as U+FFFD, at index 2 in "ok\xff!".
  const Case cases[] = {
      {"abc", std::nullopt},
      {"_Player_2024___", std::nullopt},
      {"ABCDEFGHIJKLMNOP", std::nullopt},  // 16 characters
      {"", E::TooShort{0, 3}},
      {"ab", E::TooShort{2, 3}},
      {"a-", E::TooShort{2, 3}},  // length is checked before characters
      {"ABCDEFGHIJKLMNOPQ", E::TooLong{17, 16}},
      {"Вася", E::InvalidCharacter{U'В', 0}},  // 8 bytes, 4 characters
      {"Player ", E::InvalidCharacter{U' ', 6}},
      {" abc", E::InvalidCharacter{U' ', 0}},
      {"ab-c", E::InvalidCharacter{U'-', 2}},
      {"ab.c", E::InvalidCharacter{U'.', 2}},
      {"ЖЖa-", E::InvalidCharacter{U'Ж', 0}},
      {"ok\xff!", E::InvalidCharacter{U'\uFFFD', 2}},
      {"Ünter", E::InvalidCharacter{U'Ü', 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = validate_offline_name(c.name);
    if (!c.error) {
      EXPECT_TRUE(result.has_value()) << result.error().message();
      continue;
    }
    ASSERT_FALSE(result.has_value());
    const auto& got = result.error().variant();
    // The alternatives must match before the values are compared: std::get on the expected error
    // throws when it holds another one.
    ASSERT_EQ(got.index(), c.error->index());
    if (auto* v = std::get_if<E::TooShort>(&got)) {
      EXPECT_EQ(*v, std::get<E::TooShort>(*c.error));
    }
    if (auto* v = std::get_if<E::TooLong>(&got)) {
      EXPECT_EQ(*v, std::get<E::TooLong>(*c.error));
    }
    if (auto* v = std::get_if<E::InvalidCharacter>(&got)) {
      EXPECT_EQ(*v, std::get<E::InvalidCharacter>(*c.error));
    }
  }
}

TEST(OfflineName, ErrorTexts) {
  // The character stands between single quotes, so a single quote is escaped and a double quote is
  // not. A tab is shown as \t, while a printable letter such as 'Ж' appears as itself.
  const std::pair<E, std::string> cases[] = {
      {E::TooShort{2, 3}, "offline username has length 2, minimum is 3"},
      {E::TooLong{17, 16}, "offline username has length 17, maximum is 16"},
      {E::InvalidCharacter{U'-', 3}, "offline username contains invalid character '-' at index 3"},
      {E::InvalidCharacter{U'\'', 0},
       "offline username contains invalid character '\\'' at index 0"},
      {E::InvalidCharacter{U'"', 1}, "offline username contains invalid character '\"' at index 1"},
      {E::InvalidCharacter{U'\t', 1},
       "offline username contains invalid character '\\t' at index 1"},
      {E::InvalidCharacter{U'Ж', 0}, "offline username contains invalid character 'Ж' at index 0"},
      {E::InvalidUuid{UuidParseError("invalid length")}, "invalid offline UUID: invalid length"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.message(), text);
    // Even the error that wraps a UUID parse error has no cause; the inner text is already part of
    // its message.
    EXPECT_EQ(error.cause(), nullptr);
  }
  EXPECT_EQ(E(E::InvalidCharacter{U'-', 3}).debug(),
            "InvalidCharacter { character: '-', index: 3 }");
}

TEST(OfflineUuid, NameBasedVersion3) {
  EXPECT_EQ(offline_player_uuid("abc"), "3d5cec06-bd15-31fa-982f-5dac8c06f1c7");
  // Letter case counts: "Steve" and "steve" are different players with unrelated UUIDs.
  EXPECT_EQ(offline_player_uuid("Steve"), "5627dd98-e6be-3c21-b8a8-e92344183641");
  EXPECT_EQ(offline_player_uuid("steve"), "53909932-f794-33c0-9329-948045a4c1ce");
  // Not validated: any text gives a UUID of its UTF-8 bytes.
  EXPECT_EQ(offline_player_uuid("Игрок_1"), "dac3cdbd-17d8-3b25-99db-678f7eb4419f");

  // The empty name and "x y" would fail validation, yet they must still give well-formed UUIDs.
  // The size is asserted first because the checks below index into the text.
  for (std::string name : {"", "a", "Notch", "_", "Player_16_chars_", "x y"}) {
    const std::string uuid = offline_player_uuid(name);
    ASSERT_EQ(uuid.size(), 36u) << name;
    // Character 14 opens the third group and is the version digit.
    EXPECT_EQ(uuid[14], '3') << name;
    // Character 19 carries the variant: its top two bits are 10, which leaves the hex digits 8, 9,
    // a and b.
    EXPECT_NE(std::string_view("89ab").find(uuid[19]), std::string_view::npos) << name;
    for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(uuid[i], '-') << name;
  }
}

TEST(OfflineIdentity, BuildsIdentityAndLaunchAuth) {
  const auto identity = offline_identity("abc");
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->name, "abc");
  EXPECT_EQ(identity->uuid, "3d5cec06-bd15-31fa-982f-5dac8c06f1c7");
  // The name and UUID come from the identity; "0" and "legacy" are fixed values, the same for any
  // offline player.
  EXPECT_EQ(offline_launch_auth(*identity),
            (LaunchAuth{"abc", "3d5cec06-bd15-31fa-982f-5dac8c06f1c7", "0", "legacy"}));

  const auto refused = offline_identity(" abc");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "offline username contains invalid character ' ' at index 0");
}

}  // namespace
}  // namespace launcher_core
