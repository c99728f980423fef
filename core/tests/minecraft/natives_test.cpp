// The native jars of a version and the rebuild of its natives folder: real jars in a scratch
// game folder, failures of the swap injected through the file-operation seam.

#include "core/minecraft/natives.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/tests/launch_test_support.hpp"
#include "core/tests/scratch_dir.hpp"
#include "core/tests/test_files.hpp"
#include "platform/system.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::write_zip;
using testing::ZipEntrySpec;
using Call = FaultInjectingFileOps::Call;

// Gives "ok" or the error text, so tests can compare whole messages or just their start or end.
std::string outcome(const std::expected<void, NativeExtractionError>& result) {
  return result ? "ok" : result.error().message();
}

// Builds a library with native classifiers for Windows and Linux, but an artifact for the Windows
// one alone. With no exclude patterns the extract record stays absent instead of being present and
// empty.
Library native_library(std::string name, std::string classifier, std::string path,
                       std::vector<std::string> exclude = {}) {
  Library library;
  library.name = std::move(name);
  library.natives = {{"windows", classifier}, {"linux", classifier + "-linux"}};
  library.downloads =
      LibraryDownloads{std::nullopt, {{classifier, LibraryArtifact{path, {}, {}, {}}}}};
  if (!exclude.empty()) library.extract = LibraryExtract{std::move(exclude)};
  return library;
}

TEST(NativeArchives, FromThePublishedVersionFiles) {
  auto legacy = parse_version_metadata(testing::real_fixture("minecraft-1.12.2.json"));
  ASSERT_TRUE(legacy);
  // Flattens an archive to one line. Just the first exclude pattern is shown, and an archive
  // without patterns leaves a trailing space.
  const auto describe = [](const std::vector<NativeArchive>& archives) {
    std::vector<std::string> out;
    for (const auto& a : archives) {
      out.push_back(a.library_name + " " + a.classifier + " " + a.path.generic_string() + " " +
                    (a.exclude.empty() ? "" : a.exclude.front()));
    }
    return out;
  };
  auto windows = resolve_native_archives(*legacy, "/g/libraries", OperatingSystem::Windows);
  ASSERT_TRUE(windows);
  // Archives come in the order of the library list, which matters later because extraction lets a
  // later jar overwrite an earlier one. Each path is the libraries folder joined with the
  // artifact's own path.
  EXPECT_EQ(describe(*windows),
            (std::vector<std::string>{
                "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209 natives-windows "
                "/g/libraries/org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/"
                "lwjgl-platform-2.9.4-nightly-20150209-natives-windows.jar META-INF/",
                "net.java.jinput:jinput-platform:2.0.5 natives-windows "
                "/g/libraries/net/java/jinput/jinput-platform/2.0.5/"
                "jinput-platform-2.0.5-natives-windows.jar META-INF/",
                "com.mojang:text2speech:1.10.3 natives-windows "
                "/g/libraries/com/mojang/text2speech/1.10.3/"
                "text2speech-1.10.3-natives-windows.jar META-INF/",
            }));
  auto linux = resolve_native_archives(*legacy, "/g/libraries", OperatingSystem::Linux);
  ASSERT_TRUE(linux);
  ASSERT_EQ(linux->size(), 3u);
  EXPECT_EQ((*linux)[2].classifier, "natives-linux");

  // The modern version ships its natives as plain libraries.
  auto modern = parse_version_metadata(testing::real_fixture("minecraft-1.21.1.json"));
  ASSERT_TRUE(modern);
  // Having no native archives is a success with an empty list, so the caller needs no special case
  // for modern versions.
  EXPECT_TRUE(resolve_native_archives(*modern, "/g/libraries", OperatingSystem::Windows)->empty());
}

// Three cases of turning a library into an archive: a placeholder in the classifier, a classifier
// without an artifact, and a path that leaves the libraries folder.
TEST(NativeArchives, ArchClassifierMissingArtifactAndUnsafePath) {
  VersionMetadata version;
  version.libraries = {native_library("a:b:1", "natives-windows-${arch}", "a/b-64.jar")};
  // The helper stored the artifact under the raw name with ${arch} in it. Lookup uses the expanded
  // name, natives-windows-64, so the map has to be replaced.
  version.libraries[0].downloads->classifiers = {
      {"natives-windows-64", LibraryArtifact{"a/b-64.jar", {}, {}, {}}}};
  auto archives = resolve_native_archives(version, "/libs", OperatingSystem::Windows);
  ASSERT_TRUE(archives);
  EXPECT_EQ(archives->at(0).classifier, "natives-windows-64");

  version.libraries = {native_library("a:b:1", "natives-windows", "a/b.jar")};
  // The natives map still names the classifier, so the library claims a native it has no download
  // for. That is an error and not a library to skip.
  version.libraries[0].downloads->classifiers.clear();
  EXPECT_EQ(resolve_native_archives(version, "/libs", OperatingSystem::Windows).error().message(),
            "library a:b:1 has no artifact for native classifier natives-windows");

  version.libraries = {native_library("a:b:1", "natives-windows", "../b.jar")};
  EXPECT_EQ(resolve_native_archives(version, "/libs", OperatingSystem::Windows).error().message(),
            "library a:b:1 has unsafe native artifact path ../b.jar");
}

// Each test gets its own scratch game folder and a version without libraries. Tests add jars, call
// prepare(), then look at tree() for the content of the natives folder and at siblings() for what
// the swap left beside it.
class PrepareNativesTest : public ::testing::Test {
 protected:
  fs::path libraries() const { return dir_ / "libraries"; }
  fs::path version_dir() const { return dir_ / "versions" / "1.12.2"; }
  // Sits inside the version folder, where the backup folder is also created, so siblings() can see
  // leftovers.
  fs::path natives() const { return version_dir() / "natives"; }

  // Adds a library whose Windows native jar holds `entries`.
  void add_native_jar(const std::string& name, std::vector<ZipEntrySpec> entries,
                      std::vector<std::string> exclude = {"META-INF/"}) {
    // Serves both as the place of the jar on disk and as the artifact path in the record; the two
    // must agree for prepare() to find the jar.
    const std::string path = "natives/" + name + ".jar";
    fs::create_directories(libraries() / "natives");
    write_zip(libraries() / path, entries);
    // Appends, so the order of calls in a test is the order of extraction.
    version_.libraries.push_back(native_library(name, "natives-windows", path, exclude));
  }

  // The file's name and text mark the old folder, so a test can tell whether it was kept, restored
  // or replaced.
  void make_old_natives() { testing::write_text(natives() / "old.dll", "old"); }

  // Uses the real file operations unless a test passes its own to make a step fail.
  std::expected<void, NativeExtractionError> prepare(FileOps& ops = real_file_ops()) {
    return prepare_natives(version_, libraries(), natives(), OperatingSystem::Windows, ops);
  }

  // Every file under the folder, relative, with its content.
  static std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    // A missing folder and an empty one both give an empty set, so a test that cares has to check
    // for the folder itself.
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string relative = fs::relative(entry.path(), root).generic_string();
      // Folders are listed as "sub/" and files as "name=content", so one set comparison covers
      // both names and bytes.
      out.insert(entry.is_directory() ? relative + "/"
                                      : relative + "=" + testing::read_text(entry.path()));
    }
    return out;
  }

  // The names beside the natives folder.
  std::set<std::string> siblings() const {
    // The natives folder itself is in the result. The version folder must exist, since
    // directory_iterator throws otherwise.
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(version_dir())) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }

  ScratchDir dir_;
  VersionMetadata version_;
};

TEST_F(PrepareNativesTest, ExtractsIntoAFreshFolderAndReplacesTheOldOne) {
  make_old_natives();
  // The first entry falls under the default exclude pattern. "sub\inner.dll" must end up inside
  // sub, and "./dot.dll" at the top level.
  add_native_jar("first", {{"META-INF/MANIFEST.MF", "skip"},
                           {"lwjgl.dll", "first"},
                           {"sub/", ""},
                           {"sub\\inner.dll", "inner"},
                           {"./dot.dll", "dot"}});
  add_native_jar("second", {{"META-INF\\x.sf", "skip"}, {"lwjgl.dll", "second"}},
                 {"META-INF\\"});  // a pattern with backslashes matches too
  ASSERT_EQ(outcome(prepare()), "ok");
  // lwjgl.dll is in both jars and the second one wins. old.dll is gone because the folder is
  // replaced, not merged into.
  EXPECT_EQ(tree(natives()), (std::set<std::string>{"lwjgl.dll=second", "sub/",
                                                    "sub/inner.dll=inner", "dot.dll=dot"}));
  EXPECT_EQ(siblings(), std::set<std::string>{"natives"});  // no staging, no backup
}

TEST_F(PrepareNativesTest, NoNativesStillGivesAnEmptyFolder) {
  make_old_natives();
  ASSERT_EQ(outcome(prepare()), "ok");
  // Checked separately because tree() would also be empty if the folder did not exist.
  EXPECT_TRUE(fs::is_directory(natives()));
  EXPECT_TRUE(tree(natives()).empty());

  // An empty exclude pattern skips every entry.
  add_native_jar("all-skipped", {{"a.dll", "a"}}, {""});
  // Patterns match the start of an entry name, and every name starts with the empty string, so
  // a.dll is left out.
  ASSERT_EQ(outcome(prepare()), "ok");
  EXPECT_TRUE(tree(natives()).empty());
}

TEST_F(PrepareNativesTest, UnsafeAndSymlinkEntriesAreRefusedBeforeTheSwap) {
  // Only the end of the message is compared. The reported name has forward slashes even where the
  // entry was written with backslashes. 0120777 is a Unix mode whose type bits mean a symbolic
  // link.
  const struct {
    ZipEntrySpec entry;
    std::string message_end;
  } cases[] = {
      {{"../evil.dll", "x"}, "contains unsafe entry ../evil.dll"},
      {{"sub/..\\..\\evil.dll", "x"}, "contains unsafe entry sub/../../evil.dll"},
      {{"C:evil.dll", "x"}, "contains unsafe entry C:evil.dll"},
      {{"nul.dll", "x"}, "contains unsafe entry nul.dll"},  // a device on Windows
      {{"link.dll", "/etc/passwd", 0120777}, "contains symlink entry link.dll"},
  };
  make_old_natives();
  for (const auto& c : cases) {
    // Keeps just one jar in the version per round; the file bad.jar is written anew each time.
    version_.libraries.clear();
    // The harmless entry comes first, so the refusal arrives after an acceptable entry. Even so,
    // good.dll must not show up in the natives folder.
    add_native_jar("bad", {{"good.dll", "good"}, c.entry});
    const std::string result = outcome(prepare());
    EXPECT_TRUE(result.ends_with(c.message_end)) << result;
    // One bad entry fails the whole preparation, and the old folder stays as it was, with no
    // staging folder beside it.
    EXPECT_EQ(tree(natives()), std::set<std::string>{"old.dll=old"});
    EXPECT_EQ(siblings(), std::set<std::string>{"natives"});
    // A single step up from natives lands in the version folder, which siblings() covers. These
    // two look further up, in the game folder and in versions.
    EXPECT_FALSE(fs::exists(dir_ / "evil.dll"));
    EXPECT_FALSE(fs::exists(dir_ / "versions" / "evil.dll"));
  }
}

TEST_F(PrepareNativesTest, LinkBitsWithoutUnixAttributesAreNotALink) {
  // The entry has no Unix mode, but the same link bits are put in the last field. They must not be
  // read as a file type, so the entry is extracted as an ordinary file.
  add_native_jar("dos", {{"plain.dll", "plain", std::nullopt, 0120777}});
  ASSERT_EQ(outcome(prepare()), "ok");
  EXPECT_EQ(tree(natives()), std::set<std::string>{"plain.dll=plain"});
}

TEST_F(PrepareNativesTest, MissingOrBrokenArchive) {
  version_.libraries.push_back(native_library("gone", "natives-windows", "natives/gone.jar"));
  // The library record is in order, but no jar was written at its path.
  EXPECT_TRUE(outcome(prepare()).starts_with("failed to open native archive "));
  // Without this the missing jar would still be first in the list and hide the error of the next
  // one.
  version_.libraries.clear();
  testing::write_text(libraries() / "natives/text.jar", "not a zip");
  version_.libraries.push_back(native_library("text", "natives-windows", "natives/text.jar"));
  make_old_natives();
  EXPECT_TRUE(outcome(prepare()).ends_with(
      "text.jar is not a valid ZIP/JAR: invalid Zip archive: Not a zip archive"));
  EXPECT_EQ(siblings(), std::set<std::string>{"natives"});
}

TEST_F(PrepareNativesTest, FailedSwapWithoutOldFolder) {
  add_native_jar("a", {{"a.dll", "a"}});
  FaultInjectingFileOps ops;
  // With no old folder to move aside, the first rename is the one that puts the new folder in
  // place, so a single failure hits it.
  ops.fail(Call::Rename, {.times = 1});
  EXPECT_EQ(outcome(prepare(ops)), "failed to commit prepared natives directory " +
                                       natives().string() + ": Permission denied (os error 13)");
  // The prepared folder is cleaned up after the failure. The version folder does exist by now, or
  // siblings() would throw.
  EXPECT_TRUE(siblings().empty());
}

TEST_F(PrepareNativesTest, FailedSwapRestoresTheOldFolder) {
  make_old_natives();
  add_native_jar("a", {{"a.dll", "a"}});
  FaultInjectingFileOps ops;
  // The old folder moves aside; moving the new one in fails.
  ops.fail(Call::Rename, {.times = 1},
           [&](const fs::path& from, const fs::path&) { return from != natives(); });
  EXPECT_EQ(outcome(prepare(ops)), "failed to commit prepared natives directory " +
                                       natives().string() + ": Permission denied (os error 13)");
  // The rename back from the backup also matches the condition, but the one allowed failure was
  // already used by the move in, so it goes through.
  EXPECT_EQ(tree(natives()), std::set<std::string>{"old.dll=old"});
  EXPECT_EQ(siblings(), std::set<std::string>{"natives"});
}

TEST_F(PrepareNativesTest, FailedRestoreKeepsTheOldFolderUnderTheBackupName) {
  make_old_natives();
  add_native_jar("a", {{"a.dll", "a"}});
  FaultInjectingFileOps ops;
  // A count of -1 keeps failing each matching rename. The old folder can leave natives, but
  // neither the move in nor the restore can succeed.
  ops.fail(Call::Rename, {.times = -1},
           [&](const fs::path& from, const fs::path&) { return from != natives(); });
  const std::string result = outcome(prepare(ops));
  // The message holds the cause of the first failure and says that the restore failed too, so the
  // user learns that a backup is left.
  EXPECT_TRUE(result.starts_with("failed to commit " + natives().string() +
                                 " (Permission denied (os error 13)) and restore backup "))
      << result;
  // The backup is all that remains: the staging folder was removed, and natives does not exist
  // now.
  ASSERT_EQ(siblings().size(), 1u);
  const std::string backup = *siblings().begin();
  EXPECT_TRUE(backup.starts_with(".natives-backup-")) << backup;
  // The old files are still complete under the backup name, so a double failure loses no data.
  EXPECT_EQ(tree(version_dir() / backup), std::set<std::string>{"old.dll=old"});
}

TEST_F(PrepareNativesTest, BackupThatCannotBeRemovedFailsWithTheNewFolderInPlace) {
  make_old_natives();
  add_native_jar("a", {{"a.dll", "a"}});
  FaultInjectingFileOps ops;
  // The condition on the name confines the failure to removing the backup; other removals go
  // through.
  ops.fail(Call::RemoveAll, {.times = 1}, [](const fs::path& path, const fs::path&) {
    return path.filename().string().starts_with(".natives-backup-");
  });
  const std::string result = outcome(prepare(ops));
  // The call returns an error although the swap itself worked, so an error here does not mean that
  // the old natives are still in place.
  EXPECT_TRUE(result.starts_with("new natives are valid, but old backup ")) << result;
  EXPECT_EQ(tree(natives()), std::set<std::string>{"a.dll=a"});
}

TEST_F(PrepareNativesTest, BackupNameSkipsNamesAlreadyTaken) {
  make_old_natives();
  add_native_jar("a", {{"a.dll", "a"}});
  std::set<std::string> taken;
  // Takes the numbers 0 to 299 for this process id, so the search for a backup name has to step
  // past those in its way.
  for (int n = 0; n < 300; ++n) {
    const std::string name = ".natives-backup-" + std::to_string(platform::current_process_id()) +
                             "-" + std::to_string(n);
    testing::write_text(version_dir() / name, "earlier");
    taken.insert(name);
  }
  FaultInjectingFileOps ops;
  fs::path backup_used;
  // The condition sees both paths of a rename, so it can record where the natives folder is moved
  // to. The backup is deleted on success, so its name can't be read from disk afterwards.
  ops.fail(Call::Rename, {.times = -1}, [&](const fs::path& from, const fs::path& to) {
    if (from == natives()) backup_used = to;
    return false;  // observe only
  });
  ASSERT_EQ(outcome(prepare(ops)), "ok");
  EXPECT_FALSE(taken.contains(backup_used.filename().string())) << backup_used;
  // Also fails if no such rename was seen, because backup_used would then be an empty path.
  EXPECT_TRUE(backup_used.filename().string().starts_with(".natives-backup-"));
  // The entries that were there before are neither overwritten nor removed along with the backup.
  for (const auto& name : taken) EXPECT_EQ(testing::read_text(version_dir() / name), "earlier");
}

}  // namespace
}  // namespace launcher_core
