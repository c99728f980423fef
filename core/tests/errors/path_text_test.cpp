// Path names as text: UTF-16 names (as Windows keeps them) decoded here on every system, and the
// byte names of POSIX.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/errors/text.hpp"
#include "core/tests/path_without_unicode.hpp"

namespace launcher_core {
namespace {

struct Utf16Case {
  std::u16string units;
  std::optional<std::string> exact;  // utf16_to_utf8
  std::string lossy;                 // utf16_to_utf8_lossy
};

TEST(PathText, Utf16NamesBecomeUtf8AndUnpairedSurrogatesAreRefusedOrReplaced) {
  const std::vector<Utf16Case> cases = {
      {u"", "", ""},
      {u"mods\\a.jar", "mods\\a.jar", "mods\\a.jar"},
      {u"\u0434\u0430\u043d\u043d\u044b\u0435", "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5",
       "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5"},
      // A pair: U+1F600.
      {u"a\xD83D\xDE00z", "a\xF0\x9F\x98\x80z", "a\xF0\x9F\x98\x80z"},
      // A high surrogate at the end, before a letter, before another high one.
      {u"a\xD83D", std::nullopt, "a\xEF\xBF\xBD"},
      {u"\xD83Dz", std::nullopt, "\xEF\xBF\xBDz"},
      {u"\xD83D\xD83D\xDE00", std::nullopt, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      // A low surrogate alone.
      {u"\xDE00z", std::nullopt, "\xEF\xBF\xBDz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lossy));
    EXPECT_EQ(utf16_to_utf8(c.units), c.exact);
    EXPECT_EQ(utf16_to_utf8_lossy(c.units), c.lossy);
  }
}

TEST(PathText, UnicodeNamesRoundTrip) {
  const std::string text = "games/\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5 \xC3\xA9.jar";
  const std::filesystem::path path = path_from_utf8(text);
  EXPECT_TRUE(path.filename() == std::filesystem::path(u8"данные é.jar"));
  EXPECT_EQ(path_to_utf8(path), text);
  EXPECT_EQ(path_display(path), text);
  EXPECT_EQ(path_platform_string(path), text);
}

// A name that is not Unicode: bytes that are not UTF-8 on POSIX, an unpaired surrogate on Windows.
TEST(PathText, NamesWithoutUnicodeFormAreShownWithReplacementCharacters) {
  const std::filesystem::path path = testing::path_without_unicode_form("/games/", ".jar");
  EXPECT_EQ(path_to_utf8(path), std::nullopt);
  EXPECT_EQ(path_display(path), "/games/\xEF\xBF\xBD.jar");
  // As an argument a byte name keeps its bytes, so the child opens the same file; Windows passes
  // arguments as UTF-16 text, and such a name goes as its display form there.
  EXPECT_EQ(path_platform_string(path),
            kUtf16PathNames ? "/games/\xEF\xBF\xBD.jar" : "/games/\xFF.jar");
  // Where names are bytes, text that is not UTF-8 becomes the same bytes (Windows refuses it).
  if (!kUtf16PathNames) {
    EXPECT_EQ(path_from_utf8("/games/\xFF.jar"), path);
  }
}

}  // namespace
}  // namespace launcher_core
