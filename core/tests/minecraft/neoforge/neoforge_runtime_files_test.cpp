// The NeoForge runtime's file operations on real files: hashing, matching a file against its
// expected size and SHA-1, and putting a file in place without a moment at which the
// destination holds part of it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files/digest.hpp"
#include "core/minecraft/neoforge/runtime_files.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tests/scratch_dir.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

constexpr std::string_view kEmptySha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// The names in a folder that look like temporary files or folders.
std::vector<std::string> temporary_entries(const fs::path& folder) {
  std::vector<std::string> found;
  // Only the folder's direct entries are read. A folder that does not exist makes the iterator
  // throw, so call this once the code under test has made the folder.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tmp")) found.push_back(name);
  }
  return found;
}

// Each test gets its own runtime and scratch folder, so the same relative names can be used in
// every test without one seeing another's files.
class RuntimeFilesTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> task) {
    // The test thread waits here until the coroutine has finished, so its effects on the disk are
    // there for the checks that follow.
    return runtime_.block_on(std::move(task));
  }

  // The result has two layers: the error means the check itself failed, the bool is the answer. A
  // file that is not there is an answer of false, not an error.
  std::expected<bool, NeoForgeError> matches(const fs::path& path,
                                             std::optional<std::uint64_t> size, std::string sha1) {
    return run(file_matches(runtime_.blocking_executor(), path, size, std::move(sha1)));
  }

  Runtime runtime_{2, 2};
  ScratchDir dir_;
};

TEST_F(RuntimeFilesTest, HashesWholeFilesOfAnySize) {
  // 204817 bytes, which is no multiple of a power-of-two block size, so a reader that works in
  // such blocks has to handle a short last one.
  std::string big(200 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, a prime, so blocks of a power-of-two size differ from
  // their neighbours and a skipped or repeated block changes the hash.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  write_text(dir_ / "big.bin", big);
  write_text(dir_ / "empty.bin", "");
  EXPECT_EQ(run(sha1_file(runtime_.blocking_executor(), dir_ / "big.bin")), sha1_hex(big));
  EXPECT_EQ(run(sha1_file(runtime_.blocking_executor(), dir_ / "empty.bin")), kEmptySha1);

  auto missing = run(sha1_file(runtime_.blocking_executor(), dir_ / "missing.bin"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "failed to read NeoForge generated file " + (dir_ / "missing.bin").string());
}

TEST_F(RuntimeFilesTest, MatchesOnlyARegularFileWithTheExpectedContent) {
  const std::string content = "generated library bytes";
  const std::string sha1 = sha1_hex(content);
  write_text(dir_ / "lib.jar", content);
  std::string changed = content;
  // One flipped bit keeps the size the same, so only the hash can tell this file from the expected
  // one.
  changed[3] ^= 1;
  write_text(dir_ / "changed.jar", changed);
  fs::create_directories(dir_ / "folder.jar");
  fs::create_symlink(dir_ / "lib.jar", dir_ / "link.jar");

  struct Case {
    std::string file;
    std::optional<std::uint64_t> size;
    std::string sha1;
    bool expected;
  };
  std::string upper = sha1;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Without a size only the hash decides. With one, both must agree: one byte more than the real
  // length is refused although the hash is right. The folder, the link to a matching file and the
  // path below a missing folder must all give false without an error.
  const std::vector<Case> cases = {
      {"lib.jar", content.size(), sha1, true},
      {"lib.jar", std::nullopt, sha1, true},
      {"lib.jar", content.size() + 1, sha1, false},
      {"lib.jar", content.size(), upper, false},  // callers pass lower case
      {"changed.jar", content.size(), sha1, false},
      {"missing.jar", content.size(), sha1, false},
      {"missing/below.jar", std::nullopt, sha1, false},
      {"folder.jar", std::nullopt, sha1, false},
      {"link.jar", content.size(), sha1, false},
  };
  for (const Case& c : cases) {
    auto result = matches(dir_ / c.file, c.size, c.sha1);
    ASSERT_TRUE(result) << c.file << ": " << result.error().message();
    EXPECT_EQ(*result, c.expected) << c.file;
  }
}

TEST_F(RuntimeFilesTest, MoveReplacesTheDestinationAndKeepsTheSource) {
  write_text(dir_ / "staged/out.jar", "new bytes");
  write_text(dir_ / "libraries/out.jar", "old bytes");
  auto moved = run(
      move_file(runtime_.blocking_executor(), dir_ / "staged/out.jar", dir_ / "libraries/out.jar"));
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(read_text(dir_ / "libraries/out.jar"), "new bytes");
  // The source has to survive, because the moves below use the same staged file again.
  EXPECT_EQ(read_text(dir_ / "staged/out.jar"), "new bytes");
  EXPECT_TRUE(temporary_entries(dir_ / "libraries").empty());

  // Missing folders are made; a folder in the way is replaced by the file.
  fs::create_directories(dir_ / "deep/a/b/out.jar/inner");
  // The second target is a folder with something in it, which a plain rename of a file cannot
  // replace, so the move has to clear it first.
  for (const fs::path& target : {dir_ / "fresh/x/y/out.jar", dir_ / "deep/a/b/out.jar"}) {
    moved = run(move_file(runtime_.blocking_executor(), dir_ / "staged/out.jar", target));
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(read_text(target), "new bytes") << target;
    EXPECT_TRUE(temporary_entries(target.parent_path()).empty());
  }

  auto missing = run(move_file(runtime_.blocking_executor(), dir_ / "staged/none.jar",
                               dir_ / "libraries/out.jar"));
  // A source that cannot be read is reported under the source's path, and the destination keeps
  // what the first move put there.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "failed to read NeoForge generated file " + (dir_ / "staged/none.jar").string());
  EXPECT_EQ(read_text(dir_ / "libraries/out.jar"), "new bytes");
  EXPECT_TRUE(temporary_entries(dir_ / "libraries").empty());
}

TEST_F(RuntimeFilesTest, AFailedRenameLeavesTheOldFileAndNoTemporaryFile) {
  write_text(dir_ / "staged/out.jar", "new bytes");
  write_text(dir_ / "libraries/out.jar", "old bytes");
  FaultInjectingFileOps ops;
  // Only the replacing step is made to fail, so the failure comes at the last moment before the
  // destination would change.
  ops.fail(FaultInjectingFileOps::Call::Replace, {.times = 1});
  auto moved = run(move_file(runtime_.blocking_executor(), dir_ / "staged/out.jar",
                             dir_ / "libraries/out.jar", ops));
  ASSERT_FALSE(moved);
  // This time the error names the destination and speaks of writing, unlike the one for a missing
  // source.
  EXPECT_EQ(moved.error().message(),
            "failed to write NeoForge generated file " + (dir_ / "libraries/out.jar").string());
  EXPECT_EQ(read_text(dir_ / "libraries/out.jar"), "old bytes");
  EXPECT_TRUE(temporary_entries(dir_ / "libraries").empty());
}

TEST_F(RuntimeFilesTest, AtomicWriteLeavesTheLastBytesAndNothingElse) {
  const fs::path target = dir_ / "versions/neoforge-21.1.77/neoforge-21.1.77.json";
  // The second text is shorter, 12 bytes after 28, so writing over the old file without cutting it
  // would leave 16 stale bytes at the end. The first round also has to make the missing parent
  // folders.
  for (const char* bytes : {"{\"first\": true, \"longer\": 1}", "{\"second\":1}"}) {
    auto written = run(write_file_atomically(runtime_.blocking_executor(), target, bytes));
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(read_text(target), bytes);
  }
  EXPECT_TRUE(temporary_entries(target.parent_path()).empty());
  // Counting the entries catches a leftover under any name, where temporary_entries sees just
  // those that begin with ".tmp".
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);

  // The temporary folder cannot be made: nothing changes.
  FaultInjectingFileOps ops;
  ops.fail(FaultInjectingFileOps::Call::MakeDirectory, {.times = -1});
  auto failed = run(write_file_atomically(runtime_.blocking_executor(), target, "third", ops));
  ASSERT_FALSE(failed);
  // The error names the parent folder, since that is where the temporary folder was to be made.
  EXPECT_EQ(failed.error().message(),
            "failed to create NeoForge staging area under " + target.parent_path().string());
  EXPECT_EQ(read_text(target), "{\"second\":1}");

  // The final rename fails: the old bytes stay and the temporary folder is gone.
  FaultInjectingFileOps rename_fails;
  rename_fails.fail(FaultInjectingFileOps::Call::Replace, {.times = 1});
  failed = run(write_file_atomically(runtime_.blocking_executor(), target, "third", rename_fails));
  ASSERT_FALSE(failed);
  EXPECT_EQ(read_text(target), "{\"second\":1}");
  EXPECT_TRUE(temporary_entries(target.parent_path()).empty());
}

TEST(PathIsInside, ComparesComponentsAndRefusesDotSegments) {
  struct Case {
    const char* root;
    const char* path;
    bool inside;
  };
  // The path must begin with all components of the root and go on below it. So /games2 is not
  // inside /games though the text begins alike, a trailing or doubled slash changes nothing, and
  // the root is not inside itself. Dot segments are refused below the root only: /data/../games is
  // accepted as a root when the path repeats it component by component. Case counts, and a
  // relative path never lies in an absolute root.
  const Case cases[] = {
      {"/games", "/games/libraries/lib.jar", true},
      {"/games/", "/games/libraries/lib.jar", true},
      {"/games", "/games//libraries/lib.jar", true},
      {"/games", "/games2/lib.jar", false},
      {"/games", "/games", false},
      {"/games", "/games/", false},
      {"/games", "/games/../etc/passwd", false},
      {"/games", "/games/libraries/./lib.jar", false},
      {"/games", "/other/games/lib.jar", false},
      {"/games", "games/lib.jar", false},
      {"/Games", "/games/lib.jar", false},
      {"/data/../games", "/data/../games/lib.jar", true},
      {"game", "game/libraries/lib.jar", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_is_inside(c.root, c.path), c.inside) << c.root << " " << c.path;
  }
}

}  // namespace
}  // namespace launcher_core
