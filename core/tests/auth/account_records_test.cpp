// Sign-in records with their compact writers, and the self-update records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/auth/telegram_records.hpp"
#include "core/errors/text.hpp"
#include "core/tests/path_without_unicode.hpp"
#include "core/update/launcher_update_records.hpp"

namespace launcher_core {
namespace {

// Flattens a parse result to one string, so a table row can pin either acceptance or the exact
// error text. The parsed value is dropped: "ok" says that the document was accepted, not what was
// read from it.
template <class T>
std::string outcome(const json::JsonResult<T>& result) {
  return result ? "ok" : result.error().message();
}

using Cases = std::vector<std::pair<std::string, std::string>>;

TEST(SignInRecords, Reading) {
  // Expiry times use the whole unsigned 64-bit range: 18446744073709551615 is accepted, and one
  // more no longer fits an integer, so the reader takes it as floating point and refuses its type.
  // The unknown key "x" is skipped with its nested value. When both "id" and "url" are absent,
  // "id" is the one reported, at the closing brace (column 45).
  const Cases challenges = {
      {R"({"id":"c1","poll_secret":"s","code":"123","expires_at":0,"url":"https://t.me/bot","x":{"y":[1]}})",
       "ok"},
      {R"({"id":"c","poll_secret":"s","code":"1","expires_at":18446744073709551615,"url":"u"})", "ok"},
      {R"({"id":"c","poll_secret":"s","code":"1","expires_at":18446744073709551616,"url":"u"})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 72"},
      {R"({"id":"c","poll_secret":"s","code":"1","expires_at":"5","url":"u"})",
       "invalid type: string \"5\", expected u64 at line 1 column 55"},
      {R"({"poll_secret":"s","code":"1","expires_at":1})", "missing field `id` at line 1 column 45"},
      {R"({"id":"c","poll_secret":"s","code":"1","expires_at":1})",
       "missing field `url` at line 1 column 54"},
  };
  for (const auto& [document, expected] : challenges) {
    EXPECT_EQ(outcome(auth::parse_telegram_challenge(document)), expected) << document;
  }
  // A record may also come as an array whose elements stand for the fields by position. An extra
  // element is refused where it starts: in ["a","b"] the second string begins at column 6.
  const Cases statuses = {
      {R"(["pending"])", "ok"},
      {R"({"status":null})", "invalid type: null, expected a string at line 1 column 14"},
      {"{}", "missing field `status` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct Status with 1 element at line 1 column 2"},
      {R"(["a","b"])", "trailing characters at line 1 column 6"},
  };
  for (const auto& [document, expected] : statuses) {
    EXPECT_EQ(outcome(auth::parse_challenge_status(document)), expected) << document;
  }
  // Columns count from the start of the whole document even for a nested record: column 63 is the
  // brace that closes "user", not the last one. A repeated key is refused once its name has been
  // read, so column 20 is the end of the second "token".
  const Cases sessions = {
      {R"({"token":"t","expires_at":1,"user":["l","n","active"]})", "ok"},
      {R"({"token":"t","expires_at":1,"user":{"login":"l","nickname":"n"}})",
       "missing field `registrationStatus` at line 1 column 63"},
      {R"({"token":"t","token":"u"})", "duplicate field `token` at line 1 column 20"},
      {R"(["t",1])", "invalid length 2, expected struct TelegramSession with 3 elements at line 1 column 7"},
  };
  for (const auto& [document, expected] : sessions) {
    EXPECT_EQ(outcome(auth::parse_telegram_session(document)), expected) << document;
  }
}

TEST(SignInRecords, CompactWritersReadBackUnchanged) {
  const auth::TelegramUser user{"Логин", "q\"\\\t\nname", "active"};
  std::string text;
  auth::serialize_telegram_user(user, text);
  EXPECT_EQ(text,
            "{\"login\":\"\xD0\x9B\xD0\xBE\xD0\xB3\xD0\xB8\xD0\xBD\",\"nickname\":\"q\\\"\\\\\\t\\nname\","
            "\"registrationStatus\":\"active\"}");
  EXPECT_EQ(*auth::parse_telegram_user(text), user);

  const auth::Record record{"https://launcher.example/", auth::TelegramSession{"tok", 0, user}};
  const std::string payload = auth::serialize_session_record(record);
  // A prefix is enough here, since the user object's bytes are pinned above; the round trip below
  // covers the rest.
  EXPECT_TRUE(payload.starts_with(
      R"({"server":"https://launcher.example/","session":{"token":"tok","expires_at":0,"user":{)"));
  EXPECT_EQ(*auth::parse_session_record(payload), record);

  // Empty strings and a zero time are written out, not left out. The reader insists on its
  // required keys, so a writer that dropped empty values would produce a record it could not read
  // back.
  const auth::Record empty{};
  EXPECT_EQ(auth::serialize_session_record(empty),
            R"({"server":"","session":{"token":"","expires_at":0,"user":{"login":"","nickname":"","registrationStatus":""}}})");
  EXPECT_EQ(*auth::parse_session_record(auth::serialize_session_record(empty)), empty);
}

TEST(UpdateRecords, MetadataReading) {
  // The extra "notes" key does no harm in an object, while the array form needs four elements. A
  // bad "size" is reported as soon as it is read, before the absent fields are noticed. A negative
  // integer is an invalid value, but a fraction or a string is an invalid type.
  const Cases cases = {
      {R"({"version":"1.2.0","url":"/download/launcher/x.zip","sha256":"ab","size":0,"notes":"n"})",
       "ok"},
      {R"(["1.2.0","/d.zip","ab",5])", "ok"},
      {R"(["1.2.0","/d.zip","ab"])",
       "invalid length 3, expected struct Metadata with 4 elements at line 1 column 23"},
      {R"({"version":"1","sha256":"ab"})", "missing field `url` at line 1 column 29"},
      {R"({"size":"5"})", "invalid type: string \"5\", expected u64 at line 1 column 11"},
      {R"({"size":-5})", "invalid value: integer `-5`, expected u64 at line 1 column 10"},
      {R"({"size":0.5})", "invalid type: floating point `0.5`, expected u64 at line 1 column 11"},
  };
  for (const auto& [document, expected] : cases) {
    EXPECT_EQ(outcome(update::parse_update_metadata(document)), expected) << document;
  }
}

TEST(UpdateRecords, PlanReadingAndWriting) {
  // The process number stops at 4294967295; one more is refused instead of wrapping to 0.
  // "original_readme_sha256" may be missing or null in an object, but in an array its place must
  // be filled: four elements end just before it and are refused. Giving it twice is an error even
  // when both values are null.
  const Cases cases = {
      {R"({"target":"t","working_directory":"w","parent_pid":4294967295,"original_sha256":"o","executable_sha256":"e","readme_sha256":"r"})",
       "ok"},
      {R"({"target":"","working_directory":"w","parent_pid":1,"original_sha256":"o","original_readme_sha256":null,"executable_sha256":"e","readme_sha256":"r"})",
       "ok"},
      {R"({"target":"t","working_directory":"w","parent_pid":1,"original_sha256":"o","readme_sha256":"r"})",
       "missing field `executable_sha256` at line 1 column 95"},
      {R"({"target":5})", "invalid type: integer `5`, expected path string at line 1 column 11"},
      {R"({"parent_pid":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 24"},
      {R"({"parent_pid":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 16"},
      {R"(["t","w",1,"o",null,"e","r"])", "ok"},
      {R"(["t","w",1,"o",null,"e"])",
       "invalid length 6, expected struct Plan with 7 elements at line 1 column 24"},
      {R"(["t","w",1,"o"])", "invalid length 4, expected struct Plan with 7 elements at line 1 column 15"},
      {R"({"original_readme_sha256":null,"original_readme_sha256":null})",
       "duplicate field `original_readme_sha256` at line 1 column 55"},
  };
  for (const auto& [document, expected] : cases) {
    EXPECT_EQ(outcome(update::parse_update_plan(document)), expected) << document;
  }

  // From a UTF-8 literal: a narrow one would be read in the system's code page on Windows.
  const update::Plan plan{std::filesystem::path(u8"C:\\Games\\Квор\\QuorvaleLauncher.exe"),
                          "C:\\Games",
                          4321,
                          "aa",
                          std::nullopt,
                          "bb",
                          "cc"};
  const std::string text = *update::serialize_update_plan(plan);
  // Each backslash of the path is doubled by JSON escaping, and the Cyrillic folder is written as
  // UTF-8 whatever the system's code page. The absent readme hash is written as null, so its key
  // stays in the text.
  EXPECT_EQ(text,
            "{\"target\":\"C:\\\\Games\\\\\xD0\x9A\xD0\xB2\xD0\xBE\xD1\x80\\\\QuorvaleLauncher.exe\","
            "\"working_directory\":\"C:\\\\Games\",\"parent_pid\":4321,\"original_sha256\":\"aa\","
            "\"original_readme_sha256\":null,\"executable_sha256\":\"bb\",\"readme_sha256\":\"cc\"}");
  EXPECT_EQ(*update::parse_update_plan(text), plan);

  // The plan above covers the null hash; this copy takes the optional field through the writer and
  // reader with a value.
  update::Plan with_readme = plan;
  with_readme.original_readme_sha256 = "dd";
  EXPECT_EQ(*update::parse_update_plan(*update::serialize_update_plan(with_readme)), with_readme);

  // The index is the field's place in the array form, from 0 to 6. A name that matches no field
  // gives 7, one past the last, and the match is case-sensitive.
  EXPECT_EQ(update::plan_field_index("target"), 0u);
  EXPECT_EQ(update::plan_field_index("readme_sha256"), 6u);
  EXPECT_EQ(update::plan_field_index("Target"), 7u);
}

TEST(UpdateRecords, PlanWithUnwritablePathFails) {
  // The target is an ordinary path, so the failure has to come from the working directory. The
  // writer reports it as an error result and does not put substitute characters into the plan,
  // which would name a different folder.
  update::Plan plan{"/opt/q", testing::path_without_unicode_form("/tmp/"), 1, "a", {}, "b", "c"};
  auto text = update::serialize_update_plan(plan);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace launcher_core
