// What a killed launcher leaves in the game folder: removed under the launcher's own names and
// places only, and a mods commit cut short settled as its rollback rules say.

#include "core/workflow/leftovers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/tests/scratch_dir.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

// Every file (its text) and empty folder ("<folder>") below `root`, links as "<link>", by
// relative path with "/" separators.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) {
      found[name] = "<link>";
    } else if (it->is_directory()) {
      if (fs::is_empty(it->path())) found[name] = "<folder>";
    } else {
      found[name] = read_text(it->path());
    }
  }
  return found;
}

TEST(InstallLeftovers, OnlyTheLauncherOwnNamesInItsOwnFoldersGo) {
  ScratchDir scratch;
  const fs::path game = scratch / "game";
  const std::vector<std::string> leftovers = {
      ".tmpA1b2C3",                      // the downloaded mods archive
      ".tmpZZ99zz/embedded/x.jar",       // a NeoForge staging folder
      ".mods-staging-Q1w2E3/a.jar",      // mods extracted, not yet committed
      "libraries/org/x/1.0/.tmp00aaBB",  // a library download
      "assets/objects/ab/.tmpabCD12",    // an asset download
      "assets/indexes/.tmpIdx001",       // an asset index download
      "versions/1.21.1/.natives-staging-abc123/a.so",
      "versions/1.21.1/.natives-backup-4242-7/a.so",
      "versions/neoforge-21.1.1/.tmpq1W2e3/contents",  // a runtime record being written
      "installers/neoforge/21.1.1/.tmpXyZ987",
  };
  const std::map<std::string, std::string> kept = {
      {".tmp12345", "five characters"},
      {".tmpABCDEFG", "seven characters"},
      {".tmp-a1b2c", "not a letter or digit"},
      {"tmpA1b2C3", "no dot"},
      {".mods-staging-abc12", "five characters"},
      {".mods-backup-x-1", "not a process id"},
      {".natives-staging-abc123", "natives staging only beside a natives folder"},
      {"saves/.tmpA1b2C3", "the game's own folder"},
      {"config/.mods-staging-abc123", "the game's own folder"},
      {"mods/.tmpA1b2C3", "the installed mods are not looked into"},
      {"mods/a.jar", "mod"},
      {"state.json", "{\"modsHash\":\"h\"}"},
      {"options.txt", "the player's options"},
      {"libraries/org/x/1.0/x-1.0.jar", "library"},
      {"libraries/org/x/1.0/.tmp00aaBB.sha1", "not only the name"},
      {"versions/1.21.1/natives/a.so", "natives"},
      {"versions/1.21.1/1.21.1.json", "{}"},
  };
  for (const auto& path : leftovers) write_text(game / path, "left");
  for (const auto& [path, text] : kept) write_text(game / path, text);
  // A link below a launcher folder is not followed: what it points at stays.
  write_text(scratch / "elsewhere/.tmpA1b2C3", "someone else's");
  fs::create_directory_symlink(scratch / "elsewhere", game / "libraries/link");
  for (const auto& path : leftovers) ASSERT_TRUE(fs::exists(game / path)) << path;

  const LeftoverCleanup report = remove_install_leftovers(game);

  std::map<std::string, std::string> expected = kept;
  expected["libraries/link"] = "<link>";
  expected["versions/neoforge-21.1.1"] = "<folder>";
  expected["installers/neoforge/21.1.1"] = "<folder>";
  expected["assets/indexes"] = "<folder>";
  expected["assets/objects/ab"] = "<folder>";
  EXPECT_EQ(tree(game), expected);
  EXPECT_EQ(read_text(scratch / "elsewhere/.tmpA1b2C3"), "someone else's");
  EXPECT_EQ(report.removed, leftovers.size());
  EXPECT_EQ(report.failures, 0u);
  EXPECT_FALSE(report.mods_restored);
  EXPECT_FALSE(report.state_dropped);
}

TEST(InstallLeftovers, AModsCommitCutShortIsSettledByItsRollbackRules) {
  // The commit: mods -> backup, staging -> mods, state.json -> backup, new state -> state.json,
  // then the backups go. Killed after each of these, the next start finds:
  const std::string mb = ".mods-backup-4242-0";
  const std::string sb = ".state.json-backup-4242-1";
  struct Case {
    const char* name;
    std::map<std::string, std::string> planted;
    std::map<std::string, std::string> expected;
    bool restored;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"mods moved aside",
       {{mb + "/a.jar", "old"}, {"state.json", "old state"}},
       {{"mods/a.jar", "old"}},
       true,
       true},
      {"new mods in place",
       {{mb + "/a.jar", "old"}, {"mods/b.jar", "new"}, {"state.json", "old state"}},
       {{"mods/a.jar", "old"}},
       true,
       true},
      {"state moved aside",
       {{mb + "/a.jar", "old"}, {"mods/b.jar", "new"}, {sb, "old state"}},
       {{"mods/a.jar", "old"}, {"state.json", "old state"}},
       true,
       false},
      {"new state in place",
       {{mb + "/a.jar", "old"}, {"mods/b.jar", "new"}, {sb, "old state"}, {"state.json", "new"}},
       {{"mods/b.jar", "new"}, {"state.json", "new"}},
       false,
       false},
      {"no mods before, state moved aside",
       {{"mods/b.jar", "new"}, {sb, "old state"}},
       {{"state.json", "old state"}},
       false,
       false},
      {"no state before, new state in place",
       {{mb + "/a.jar", "old"}, {"mods/b.jar", "new"}, {"state.json", "new"}},
       {{"mods/a.jar", "old"}},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const fs::path game = scratch / "game";
    fs::create_directories(game);
    for (const auto& [path, text] : c.planted) write_text(game / path, text);
    ASSERT_EQ(tree(game), c.planted);

    const LeftoverCleanup report = remove_install_leftovers(game);

    EXPECT_EQ(tree(game), c.expected);
    EXPECT_EQ(report.mods_restored, c.restored);
    EXPECT_EQ(report.state_dropped, c.dropped);
    EXPECT_EQ(report.failures, 0u);
  }
}

}  // namespace
}  // namespace launcher_core
