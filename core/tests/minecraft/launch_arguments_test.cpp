// Placeholders, the legacy argument string, classpath options and the classpath of a version.

#include "core/minecraft/launch_arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/minecraft/version_metadata.hpp"

namespace launcher_core {
namespace {

using Texts = std::vector<std::string>;

// Fields not set here matter too: the table expects assets_index_name and quickPlayMultiplayer to
// fail for want of a value, while clientid, also unset, gives empty text.
PlaceholderValues sample_values() {
  PlaceholderValues values;
  values.auth_player_name = "Steve";
  values.auth_uuid = "${auth_uuid}";  // a value that looks like a placeholder
  values.version_name = "1.21.1";
  values.classpath_separator = ";";
  values.version_type = "release";
  return values;
}

// Folds value and failure into one string, so that a single table column can hold either. The
// "error: " prefix keeps a failure from passing for a substituted text.
std::string outcome(const std::expected<std::string, PlaceholderError>& result) {
  return result ? *result : "error: " + result.error().message();
}

// Only a dollar sign directly followed by a brace opens a placeholder, so "$ {" stays as it is.
// Names are case-sensitive, and a known name without a value is a different failure from an
// unknown name.
TEST(Placeholders, SubstitutesKnownNamesAndLeavesOtherTextAlone) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"--username=${auth_player_name}", "--username=Steve"},
      {"${version_name}${classpath_separator}${version_name}", "1.21.1;1.21.1"},
      {"${auth_uuid}", "${auth_uuid}"},  // inserted values are not scanned again
      {"$HOME {x} $ {", "$HOME {x} $ {"},
      {"${version_type}", "release"},
      {"${clientid}", ""},
      {"${}", "error: unknown placeholder ${}"},
      {"${Auth_player_name}", "error: unknown placeholder ${Auth_player_name}"},
      {"${resolution_width}", "error: unknown placeholder ${resolution_width}"},
      {"a${", "error: placeholder is missing a closing brace"},
      {"${auth_player_name", "error: placeholder is missing a closing brace"},
      {"${assets_index_name}", "error: placeholder ${assets_index_name} has no value"},
      {"--quickPlayMultiplayer=${quickPlayMultiplayer}",
       "error: placeholder ${quickPlayMultiplayer} has no value"},
      // The first failure ends the substitution.
      {"${nope} ${", "error: unknown placeholder ${nope}"},
  };
  const PlaceholderValues values = sample_values();
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(substitute_placeholders(c.text, values)), c.expected) << c.text;
  }
}

// Quotes group text and then vanish, and pieces that touch join into one argument: x""y gives xy,
// while a "" standing alone gives an empty argument. A backslash at the very end has nothing to
// escape and is kept. Placeholders pass through unchanged, so splitting can come before
// substitution without a value with spaces being cut apart.
TEST(LegacyArguments, SplitsLikeAShellWithoutExpansion) {
  const struct {
    std::string text;
    Texts expected;
  } cases[] = {
      {"--a  b\t\tc\n", {"--a", "b", "c"}},
      {"  ", {}},
      {"'one arg' two", {"one arg", "two"}},
      {"x\"\"y \"\"", {"xy", ""}},
      {"pre'quoted'post", {"prequotedpost"}},
      {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
      {"two\\ words", {"two words"}},
      {"end\\", {"end\\"}},
      {"\\", {"\\"}},
      {"'a\\'b'", {"a'b"}},                  // a backslash escapes inside quotes too
      {"a\u00A0b\u3000c", {"a", "b", "c"}},  // no-break and ideographic spaces separate
      {"--username ${auth_player_name} --version ${version_name}",
       {"--username", "${auth_player_name}", "--version", "${version_name}"}},
  };
  for (const auto& c : cases) {
    auto split = split_legacy_arguments(c.text);
    ASSERT_TRUE(split) << c.text;
    EXPECT_EQ(*split, c.expected) << c.text;
  }
  // In the last text the apostrophe stands inside double quotes and is plain text; the double
  // quote is what stays open.
  for (const std::string text : {"'open", "a \"b", "\"it's"}) {
    auto split = split_legacy_arguments(text);
    ASSERT_FALSE(split) << text;
    EXPECT_EQ(split.error().message(), "invalid legacy minecraftArguments: unterminated quote");
  }
}

// Option and placeholder are removed as a pair, and both must match exactly: an option at the end
// of the list, a value such as ${classpath}/x, or the two in reverse order stay.
TEST(ClasspathOptions, OnlyTheOptionFollowedByTheClasspathPlaceholderIsRemoved) {
  const struct {
    Texts templates;
    Texts expected;
  } cases[] = {
      {{"-cp", "${classpath}", "-Dx=1"}, {"-Dx=1"}},
      {{"-Da", "-classpath", "${classpath}", "--class-path", "${classpath}"}, {"-Da"}},
      {{"-Dx=1", "-cp"}, {"-Dx=1", "-cp"}},
      {{"-classpath", "${classpath}/x"}, {"-classpath", "${classpath}/x"}},
      {{"${classpath}", "-cp"}, {"${classpath}", "-cp"}},
  };
  // Each case is copied because the function edits the list in place and the table is const.
  for (auto c : cases) {
    remove_classpath_options(c.templates);
    EXPECT_EQ(c.templates, c.expected);
  }
}

// Without a path the library gets no downloads at all, which is how the tests describe a library
// that adds nothing to the classpath.
Library library(std::string name, std::optional<std::string> artifact_path,
                std::vector<Rule> rules = {}) {
  Library lib;
  lib.name = std::move(name);
  lib.rules = std::move(rules);
  if (artifact_path) {
    lib.downloads = LibraryDownloads{LibraryArtifact{*artifact_path, {}, {}, {}}, {}};
  }
  return lib;
}

// Forward slashes on every platform let one expected list serve wherever the tests run.
std::vector<std::string> generic(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.generic_string());
  return out;
}

TEST(Classpath, AllowedArtifactsInOrderThenTheClientJar) {
  VersionMetadata version;
  // With this as its only rule a library is allowed on Windows and refused elsewhere, as the
  // shorter Linux list below shows.
  const Rule only_windows{RuleAction::Allow, RuleOs{"windows", {}, {}}, {}};
  // The artifact paths are normalised before they are joined to the library folder: the backslash
  // becomes a separator, and a//./a-1.jar comes out as a/a-1.jar. The library without an artifact
  // leaves no gap and causes no error.
  version.libraries = {
      library("a:a:1", "a/a-1.jar"), library("natives:only:1", std::nullopt),
      library("w:w:1", "w\\w-1.jar", {only_windows}),
      library("a:a:1", "a//./a-1.jar"),  // listed twice: kept twice
  };
  const std::filesystem::path libs = "/g/libraries";
  auto windows = assemble_classpath(version, launch_rule_context(OperatingSystem::Windows, {}),
                                    libs, "/g/c.jar");
  ASSERT_TRUE(windows);
  EXPECT_EQ(generic(*windows), (Texts{"/g/libraries/a/a-1.jar", "/g/libraries/w/w-1.jar",
                                      "/g/libraries/a/a-1.jar", "/g/c.jar"}));
  // Same metadata, other system: only the w library drops out, and the client jar still comes
  // last.
  auto linux = assemble_classpath(version, launch_rule_context(OperatingSystem::Linux, {}), libs,
                                  "/g/c.jar");
  ASSERT_TRUE(linux);
  EXPECT_EQ(generic(*linux),
            (Texts{"/g/libraries/a/a-1.jar", "/g/libraries/a/a-1.jar", "/g/c.jar"}));
}

TEST(Classpath, AnUnsafeArtifactPathOfAnAllowedLibraryFails) {
  const Rule only_osx{RuleAction::Allow, RuleOs{"osx", {}, {}}, {}};
  VersionMetadata version;
  // The first path is unsafe as well, but its rule excludes it on Windows, so rules must be
  // applied before paths are judged. The second goes into ok, back to the library folder and then
  // one level above it, so a check for a leading ".." alone would let it through.
  version.libraries = {library("skipped:x:1", "../x.jar", {only_osx}),
                       library("bad:y:1", "ok/../../y.jar")};
  auto result = assemble_classpath(version, launch_rule_context(OperatingSystem::Windows, {}),
                                   "/g/libraries", "/g/c.jar");
  ASSERT_FALSE(result);
  // The error quotes the path as the metadata wrote it, not a normalised form.
  EXPECT_EQ(result.error().message(), "library bad:y:1 has unsafe artifact path ok/../../y.jar");
}

}  // namespace
}  // namespace launcher_core
