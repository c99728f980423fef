/*
 * Checks the rules that keep a relative name inside its root, the comparison of paths by
 * component, and the choice of free names for backups. Sanitizing takes the operating system as an
 * argument, so the Windows rules are tested on other hosts as well. The backup tests work in a
 * real temporary folder, because which name is free depends on the entries already there.
 */
#include "core/files/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <vector>

#include "platform/system.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using OS = OperatingSystem;

// The components of a sanitized path, joined with "|" so separators cannot hide in them.
std::string components(const fs::path& path) {
  // Iterating a path with a trailing separator yields an empty last component, which would show as
  // a final "|". Expecting "mods" for "mods/" therefore also proves that the separator is gone.
  std::string text;
  for (const auto& part : path) {
    if (!text.empty()) text += '|';
    text += part.string();
  }
  return text;
}

TEST(SanitizeRelativePath, KeepsPlainComponentsAndRefusesWhatCouldLeaveTheRoot) {
  struct Case {
    std::string_view text;
    std::optional<std::string> linux_result;
    std::optional<std::string> windows_result;
  };
  using std::nullopt;
  // nullopt means refused. Windows reserves a device name in any letter case and with any
  // extension, so "aux.tar.gz" counts as "aux" and "Nul .txt" as "nul"; a superscript digit after
  // COM counts like a plain one. The row with a NUL byte gives its length of 3, since a view made
  // from the bare literal would end at the NUL.
  const Case cases[] = {
      {"a//b/./c", "a|b|c", "a|b|c"},
      {"mods\\x.jar", "mods|x.jar", "mods|x.jar"},
      {"mods/", "mods", "mods"},
      {"a/./b\\\\c/", "a|b|c", "a|b|c"},
      {"...", "...", nullopt},  // ends in a dot
      {"..a/b..c", "..a|b..c", "..a|b..c"},
      {"Ärger/ß.jar", "Ärger|ß.jar", "Ärger|ß.jar"},
      // Nothing left.
      {"", nullopt, nullopt},
      {"./", nullopt, nullopt},
      {".", nullopt, nullopt},
      {"//", nullopt, nullopt},
      // Roots and drives.
      {"/a", nullopt, nullopt},
      {"\\a", nullopt, nullopt},
      {"C:x", nullopt, nullopt},
      {"c:/x", nullopt, nullopt},
      // Parent components, wherever they are.
      {"..", nullopt, nullopt},
      {"a/../b", nullopt, nullopt},
      {"a\\..\\..\\b", nullopt, nullopt},
      {"a/..", nullopt, nullopt},
      // A colon anywhere (a drive, or an alternate data stream on Windows).
      {"x:y", nullopt, nullopt},
      {"mods/a.jar:stream", nullopt, nullopt},
      {std::string_view("a\0b", 3), nullopt, nullopt},
      // Windows aliases: devices and names Windows trims.
      {"CON", "CON", nullopt},
      {"mods/con.jar", "mods|con.jar", nullopt},
      {"mods/Nul .txt", "mods|Nul .txt", nullopt},
      {"aux.tar.gz/x", "aux.tar.gz|x", nullopt},
      {"mods/COM1", "mods|COM1", nullopt},
      {"mods/lpt9.log", "mods|lpt9.log", nullopt},
      {"mods/COM\xC2\xB9", "mods|COM\xC2\xB9", nullopt},
      {"mods/a.jar.", "mods|a.jar.", nullopt},
      {"mods/a.jar ", "mods|a.jar ", nullopt},
      {"mods /a.jar", "mods |a.jar", nullopt},
      // Not devices.
      {"mods/COM0", "mods|COM0", "mods|COM0"},
      {"mods/CONSOLE.jar", "mods|CONSOLE.jar", "mods|CONSOLE.jar"},
      {"mods/LPT10", "mods|LPT10", "mods|LPT10"},
      {"mods/xcon", "mods|xcon", "mods|xcon"},
  };
  for (const auto& c : cases) {
    for (OS os : {OS::Linux, OS::Windows}) {
      const auto& expected = os == OS::Linux ? c.linux_result : c.windows_result;
      const auto result = sanitize_relative_path(c.text, os);
      const std::string label = std::string(operating_system_name(os)) + " " + std::string(c.text);
      // Ends the test on a mismatch, so wherever the result has a value below, the expected text
      // has one too.
      ASSERT_EQ(result.has_value(), expected.has_value()) << label;
      if (result) {
        EXPECT_EQ(components(*result), *expected) << label;
        EXPECT_TRUE(result->is_relative()) << label;
      }
    }
  }
}

TEST(PathEquality, ComparesComponentsWithBothSeparatorsAndCaseKept) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"a/b", "a/b", true},
      {"a/b", "a\\b", true},
      {"a//b/", "a/b", true},
      {"a/./b", "a/b", true},
      {"/a/b", "/a/./b", true},
      {"./a", "./a", true},
      {"./a", "a", false},  // a leading "." counts
      {"/a", "a", false},   // so does a root
      {"a/B", "a/b", false},
      {"a/..", "", false},  // ".." is not resolved
      {"libraries/x.jar", "libraries/x.jar/", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths_equal(fs::path(c.a), fs::path(c.b)), c.equal) << c.a << " vs " << c.b;
    // Swaps the arguments, because the comparison must not depend on their order.
    EXPECT_EQ(paths_equal(fs::path(c.b), fs::path(c.a)), c.equal) << c.b << " vs " << c.a;
  }
  const std::vector<fs::path> listed = {"libraries/a.jar", "libraries\\b.jar"};
  // The listed entry uses a backslash and the query has a "." component, so the lookup has to
  // compare components rather than text.
  EXPECT_TRUE(path_is_listed(listed, "libraries/./b.jar"));
  EXPECT_FALSE(path_is_listed(listed, "libraries/A.jar"));
  EXPECT_FALSE(path_is_listed({}, "a"));
}

// Gives each test its own folder with a random number in its name, so that runs at the same time
// do not see each other's entries.
class BackupPathTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("launcher-paths-test-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(BackupPathTest, NamesAFreeSiblingWithProcessIdAndAGrowingCounter) {
  const std::string pid = std::to_string(platform::current_process_id());
  // The group captures the counter, so the test can work out which names come next.
  const std::regex form("\\.mods-backup-" + pid + "-([0-9]+)");
  const fs::path target = dir_ / "mods";

  const fs::path first = backup_sibling_path(target);
  EXPECT_EQ(first.parent_path(), dir_);
  std::smatch match;
  const std::string name = first.filename().string();
  ASSERT_TRUE(std::regex_match(name, match, form)) << name;
  // The starting value is read and not assumed, because earlier calls in the same process may have
  // moved the counter on.
  const unsigned long n = std::stoul(match[1]);

  // Taken names are skipped, a dangling link included.
  std::ofstream(dir_ / (".mods-backup-" + pid + "-" + std::to_string(n + 1))) << "x";
  // The file above takes n + 1 and this link n + 2, so if n is 0 the next name must end in 3. The
  // link's target does not exist, so a check that follows links would take its name for free and
  // return n + 2.
  fs::create_symlink(dir_ / "missing",
                     dir_ / (".mods-backup-" + pid + "-" + std::to_string(n + 2)));
  const fs::path next = backup_sibling_path(target);
  EXPECT_EQ(next.filename().string(), ".mods-backup-" + pid + "-" + std::to_string(n + 3));

  // rfind with position 0 finds the prefix only at the start of the name.
  EXPECT_EQ(
      backup_sibling_path(dir_ / "state.json").filename().string().rfind(".state.json-backup-", 0),
      0u);
  // For std::filesystem, "mods/" has an empty file name and "mods" as its parent, so without
  // special treatment the backup would land inside the folder instead of beside it.
  EXPECT_EQ(backup_sibling_path(dir_ / "mods/").parent_path(), dir_);
  // A bare name has no parent path, so the sibling is placed in ".".
  const fs::path bare = backup_sibling_path("mods");
  EXPECT_EQ(bare.parent_path(), fs::path("."));
  // A root has no file name to build on; "launcher" takes its place.
  EXPECT_EQ(backup_sibling_path("/").filename().string().rfind(".launcher-backup-", 0), 0u);
}

TEST_F(BackupPathTest, EntryExistsSeesDanglingLinksButNotMissingPaths) {
  fs::create_symlink(dir_ / "missing", dir_ / "link");
  // fs::exists would say false here, because it follows the link to its missing target.
  EXPECT_TRUE(path_entry_exists(dir_ / "link"));
  EXPECT_TRUE(path_entry_exists(dir_));
  EXPECT_FALSE(path_entry_exists(dir_ / "missing"));
}

}  // namespace
}  // namespace launcher_core
