/*
 * Checks temporary files and folders that delete themselves unless they are persisted or released,
 * and a whole-file write that leaves either the old or the new content. A temporary file is
 * created in a folder, written, flushed and then persisted over its target; leaving the scope
 * earlier removes it. The tests use a real folder, and FaultInjectingFileOps makes chosen calls
 * fail and counts them, so that what remains after a failure can be compared.
 */
#include "core/files/temp_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <set>

#include "core/runtime/log.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using Call = FaultInjectingFileOps::Call;

class TempFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps separate runs apart, the test name separate tests.
    dir_ = fs::temp_directory_path() /
           ("launcher-temp-file-test-" + std::to_string(std::random_device{}()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Lists the direct children, names with a leading dot included, so a temporary file left behind
  // breaks the comparison.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    // The order of directory iteration is unspecified, so the names are sorted before tests
    // compare them with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string read(const fs::path& path) {
    // Binary mode keeps line ends as they are on Windows. A file that cannot be opened reads as an
    // empty text.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static void write(const fs::path& path, std::string_view text) {
    // The stream is a temporary, so the file is closed, with its content written, when the
    // statement ends.
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path dir_;
};

TEST_F(TempFileTest, UniqueNamesInTheFolderDeletedWhenDropped) {
  const std::regex form(R"(\.tmp[A-Za-z0-9]{6})");
  std::set<std::string> names;
  {
    // Keeps all files alive through the loop, so 20 names are in use at once.
    std::vector<TempFile> files;
    for (int i = 0; i < 20; ++i) {
      auto temp = TempFile::create_in(dir_);
      ASSERT_TRUE(temp.has_value()) << temp.error().message();
      EXPECT_EQ(temp->path().parent_path(), dir_);
      const std::string name = temp->path().filename().string();
      EXPECT_TRUE(std::regex_match(name, form)) << name;
      names.insert(name);
      EXPECT_TRUE(temp->write_all("partial download").has_value());
      // Growing the vector moves the earlier elements as well. If a moved-from TempFile still
      // deleted its file, fewer than 20 entries would be found below.
      files.push_back(std::move(*temp));  // moving keeps one owner
    }
    EXPECT_EQ(names.size(), 20u);
    EXPECT_EQ(entries().size(), 20u);
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(TempFileTest, PersistReplacesTheTargetInOneStep) {
  const fs::path target = dir_ / "client.jar";
  write(target, "old content");
  {
    auto temp = TempFile::create_in(dir_);
    ASSERT_TRUE(temp.has_value());
    ASSERT_TRUE(temp->write_all("new ").has_value());
    // A second write appends to the first; the target must hold both parts.
    ASSERT_TRUE(temp->write_all("content").has_value());
    ASSERT_TRUE(temp->flush().has_value());
    ASSERT_TRUE(temp->persist(target).has_value());
  }  // dropping after a persist leaves the target alone
  EXPECT_EQ(read(target), "new content");
  // The temporary name is gone too: persisting moved the file and did not copy it.
  EXPECT_EQ(entries(), std::vector<std::string>{"client.jar"});
}

TEST_F(TempFileTest, CreationRetriesTakenNamesAndReportsOtherFailures) {
  FaultInjectingFileOps ops;
  // The pair is the error and how many calls fail with it. Three creations fail and the fourth
  // succeeds; failed calls are counted as well, which gives 4.
  ops.fail(Call::Create, {std::make_error_code(std::errc::file_exists), 3});
  auto created = TempFile::create_in(dir_, ops);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(ops.calls(Call::Create), 4);

  // A count of -1 keeps the fault in place, so creation gives up after kTempFileAttempts tries.
  // The call counter is not reset by fail(), so the 4 earlier calls stay in the sum.
  ops.fail(Call::Create, {std::make_error_code(std::errc::file_exists), -1});
  auto crowded = TempFile::create_in(dir_, ops);
  ASSERT_FALSE(crowded.has_value());
  EXPECT_EQ(crowded.error().code(), std::errc::file_exists);
  EXPECT_EQ(ops.calls(Call::Create), 4 + kTempFileAttempts);

  // A missing parent folder comes back as not found, not as the error for taken names.
  auto missing = TempFile::create_in(dir_ / "no-such-folder");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
}

TEST_F(TempFileTest, FailedPersistKeepsTheTargetAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "libraries.jar";
  write(target, "verified content");
  FaultInjectingFileOps ops;
  ops.fail(Call::Replace, {std::make_error_code(std::errc::permission_denied), 1});
  {
    auto temp = TempFile::create_in(dir_, ops);
    ASSERT_TRUE(temp.has_value());
    ASSERT_TRUE(temp->write_all("half written").has_value());
    // After a failed persist the object still owns its file, so the end of the scope deletes it
    // and the old target stays as it was.
    const auto persisted = temp->persist(target);
    ASSERT_FALSE(persisted.has_value());
    EXPECT_EQ(persisted.error().code(), std::errc::permission_denied);
  }
  EXPECT_EQ(read(target), "verified content");
  EXPECT_EQ(entries(), std::vector<std::string>{"libraries.jar"});

  // A folder at the target makes the real replace fail the same way.
  fs::create_directory(dir_ / "folder");
  write(dir_ / "folder" / "keep", "x");
  {
    auto temp = TempFile::create_in(dir_);
    ASSERT_TRUE(temp.has_value());
    EXPECT_FALSE(temp->persist(dir_ / "folder").has_value());
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "libraries.jar"}));
}

TEST_F(TempFileTest, FailedCleanupIsLogged) {
  auto sink = std::make_shared<CapturingLogSink>();
  // Has to be in place before the inner scope ends, because the warning comes from the destructor,
  // which cannot return an error.
  ScopedLogSink scope(sink);
  FaultInjectingFileOps ops;
  ops.fail(Call::Remove, {std::make_error_code(std::errc::device_or_resource_busy), 1});
  fs::path path;
  {
    auto temp = TempFile::create_in(dir_, ops);
    ASSERT_TRUE(temp.has_value());
    // Kept outside the scope, since the object is gone when the log and the file are examined.
    path = temp->path();
  }
  const auto warnings = sink->events_with_message("failed to remove temporary file");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, LogLevel::Warn);
  EXPECT_EQ(*warnings[0].field("path"), path.string());
  // The single removal failed, so the file is still there; TearDown deletes it with the folder.
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(TempFileTest, TemporaryFoldersGoWithTheirContentUnlessReleased) {
  const std::regex form(R"(\.staging-[A-Za-z0-9]{6})");
  fs::path dropped;
  {
    auto folder = TempDirectory::create_in(dir_, ".staging-");
    ASSERT_TRUE(folder.has_value()) << folder.error().message();
    // Copied out, so that the path can still be tested after the folder object is gone.
    dropped = folder->path();
    EXPECT_TRUE(std::regex_match(dropped.filename().string(), form)) << dropped;
    fs::create_directories(dropped / "a" / "b");
    write(dropped / "a" / "b" / "c.jar", "c");
  }
  EXPECT_FALSE(fs::exists(dropped));

  fs::path kept;
  {
    auto folder = TempDirectory::create_in(dir_, ".staging-");
    ASSERT_TRUE(folder.has_value());
    kept = folder->path();
    // Gives up ownership: the destructor then leaves the folder in place.
    folder->release();
  }
  EXPECT_TRUE(fs::is_directory(kept));

  // A taken name is retried like a temporary file's.
  FaultInjectingFileOps ops;
  ops.fail(Call::MakeDirectory, {std::make_error_code(std::errc::file_exists), 2});
  auto retried = TempDirectory::create_in(dir_, ".staging-", ops);
  ASSERT_TRUE(retried.has_value());
  // Two refused names and one that succeeds make 3 calls.
  EXPECT_EQ(ops.calls(Call::MakeDirectory), 3);
}

TEST_F(TempFileTest, FolderCallsAndFaultsAimedAtChosenPaths) {
  FaultInjectingFileOps ops;
  // The filter sees the source and the target of a rename and picks those whose source is named
  // "b"; with -1 they fail however often they are tried.
  ops.fail(Call::Rename, {std::make_error_code(std::errc::permission_denied), -1},
           [](const fs::path& from, const fs::path&) { return from.filename() == "b"; });
  ASSERT_TRUE(ops.create_directory(dir_ / "a"));
  ASSERT_TRUE(ops.create_directory(dir_ / "b"));
  EXPECT_EQ(ops.create_directory(dir_ / "a").error().code(), std::errc::file_exists);

  EXPECT_TRUE(ops.rename(dir_ / "a", dir_ / "a2"));  // not aimed at
  auto refused = ops.rename(dir_ / "b", dir_ / "b2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), std::errc::permission_denied);
  EXPECT_TRUE(fs::exists(dir_ / "b"));
  // The refused rename counts as a call, although nothing was moved.
  EXPECT_EQ(ops.calls(Call::Rename), 2);

  // A tree goes whole; a link goes alone, never what it points to; nothing there is no error.
  write(dir_ / "a2" / "f.jar", "x");
  // The link points to "b", which gets a file on the next line. If remove_all followed the link,
  // kept.jar would be lost.
  fs::create_directory_symlink(dir_ / "b", dir_ / "link");
  write(dir_ / "b" / "kept.jar", "k");
  EXPECT_TRUE(ops.remove_all(dir_ / "a2"));
  EXPECT_TRUE(ops.remove_all(dir_ / "link"));
  EXPECT_TRUE(ops.remove_all(dir_ / "missing"));
  EXPECT_EQ(entries(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(read(dir_ / "b" / "kept.jar"), "k");
}

TEST_F(TempFileTest, WriteFileAtomically) {
  const fs::path target = dir_ / ".launcher-runtime.json";
  ASSERT_TRUE(write_file_atomically(target, "{\n  \"schema\": 1\n}").has_value());
  EXPECT_EQ(read(target), "{\n  \"schema\": 1\n}");
  // The second text is shorter than the first, so any rest of the old content would show.
  ASSERT_TRUE(write_file_atomically(target, "{}").has_value());
  EXPECT_EQ(read(target), "{}");
  EXPECT_EQ(entries(), std::vector<std::string>{".launcher-runtime.json"});

  FaultInjectingFileOps ops;
  ops.fail(Call::Replace, {std::make_error_code(std::errc::permission_denied), 1});
  const auto failed = write_file_atomically(target, "lost", ops);
  ASSERT_FALSE(failed.has_value());
  // A failed replace leaves the previous content whole, and the entry list shows that the
  // temporary file is gone.
  EXPECT_EQ(read(target), "{}");
  EXPECT_EQ(entries(), std::vector<std::string>{".launcher-runtime.json"});

  // The parent folder is not created on the way; the caller gets a not-found error.
  const auto no_folder = write_file_atomically(dir_ / "missing" / "state.json", "{}");
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_TRUE(no_folder.error().is_not_found());
}

}  // namespace
}  // namespace launcher_core
