/*
 * Runs the pack installer against real temporary folders and checks both its result and what is
 * left on disk. The usual path is to fill the pack and game folders, let verify() report what is
 * missing or different, pass that report to install(), and then look at the files, the progress
 * values and any leftover temporary files. Content comes from a local folder, a test web server or
 * a wrapper that can act in the middle of a run. Failures are provoked through injected file
 * operations, links, wrong content and a cancel token, and the targets concerned must then keep
 * their old state.
 */
#include "core/install/installer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "core/errors/text.hpp"
#include "core/tests/error_test_support.hpp"
#include "core/tests/pack_fixture.hpp"
#include "tests/support/http_server.hpp"

namespace launcher_core {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace testing;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Call = FaultInjectingFileOps::Call;

// Gives the error's text together with its causes, for checks that need the reason as well as the
// first line.
std::string chain(const Error& error) { return format_error_chain(error).message; }

// A source that passes another one through and lets a test act when a file is opened or a
// piece is read (for example to cancel), and records what was opened.
class HookedSource final : public ContentSource {
 public:
  explicit HookedSource(std::shared_ptr<const ContentSource> inner) : inner_(std::move(inner)) {}

  // Set the hooks before the install starts. on_open is called on each open, after the path is
  // recorded and before the inner source is asked; on_chunk is copied into a reader when that
  // reader is made, so a later change does not reach readers already open.
  std::function<void(const std::string& path)> on_open;
  std::function<void()> on_chunk;

  std::vector<std::string> opened() const {
    // The list is copied under the lock, so the caller gets a snapshot that later opens cannot
    // change.
    std::lock_guard lock(mutex_);
    return opened_;
  }

  asio::awaitable<std::expected<std::unique_ptr<SourceReader>, SourceError>> open(
      std::string manifest_path) const override {
    {
      // The inner block releases the lock before the hook and the co_await. A std::mutex must be
      // unlocked by the thread that locked it, and a coroutine may resume on another one; a hook
      // that calls opened() would also deadlock if the lock were still held.
      std::lock_guard lock(mutex_);
      // This has to be a copy, because the path is still needed for the hook and is then moved
      // into the inner open.
      opened_.push_back(manifest_path);
    }
    if (on_open) on_open(manifest_path);
    auto opening = inner_->open(std::move(manifest_path));
    auto reader = co_await std::move(opening);
    if (!reader) co_return std::unexpected(std::move(reader.error()));
    co_return std::make_unique<Reader>(std::move(*reader), on_chunk);
  }

 private:
  class Reader final : public SourceReader {
   public:
    Reader(std::unique_ptr<SourceReader> inner, std::function<void()> hook)
        : inner_(std::move(inner)), hook_(std::move(hook)) {}
    asio::awaitable<std::expected<std::optional<std::string>, SourceError>> next_chunk() override {
      auto reading = inner_->next_chunk();
      auto chunk = co_await std::move(reading);
      // The hook runs when the inner read is done but before the caller sees the piece, so a
      // cancel made here takes effect with data already in flight. It also runs for the end of the
      // data and for a failed read, since the result is not looked at first.
      if (hook_) hook_();
      co_return std::move(chunk);
    }

   private:
    std::unique_ptr<SourceReader> inner_;
    std::function<void()> hook_;
  };

  std::shared_ptr<const ContentSource> inner_;
  mutable std::mutex mutex_;
  // Mutable, as is the mutex, because open() is const in the interface and still has to record the
  // path.
  mutable std::vector<std::string> opened_;
};

class InstallerTest : public ::testing::Test {
 protected:
  std::shared_ptr<const ContentSource> local_source() {
    return std::make_shared<LocalContentSource>(pack_.path(), runtime_.blocking_executor());
  }

  // Puts the file into the pack folder and gives its manifest entry.
  ManifestFile packed(std::string path, std::string_view content) {
    // The file must be written first, since the next line moves the path away.
    write_file(pack_ / path, content);
    return manifest_entry(std::move(path), content);
  }

  VerificationReport verify(const PackManifest& manifest) {
    auto report = verify_installation(game_.path(), manifest);
    // A gtest ASSERT works only in functions returning void, so a failed check throws instead,
    // which ends the test.
    if (!report) throw std::runtime_error(report.error().message());
    return *report;
  }

  // Runs one install to its end on the calling thread and collects the reported fractions in
  // progress_. The list is cleared first, so after several installs in a test it holds the values
  // of the last one.
  std::expected<PackInstallResult, InstallError> install(
      std::shared_ptr<const ContentSource> source, const VerificationReport& report,
      const PackManifest& manifest, PackInstallOptions options = {}) {
    progress_.clear();
    return runtime_.block_on(install_pack_files(
        runtime_.blocking_executor(), game_.path(), std::move(source), report, manifest, token_,
        [this](double fraction) { progress_.push_back(fraction); }, options));
  }

  // Declared first and therefore destroyed last, so the runtime outlives the folders and the
  // token.
  Runtime runtime_{2, 2};
  TempFolder game_;
  TempFolder pack_;
  // Shared by all installs of a test: once cancelled it stays so, and later runs see it too.
  CancelToken token_;
  std::vector<double> progress_;
};

// The game folder has one good file, two missing, one of the wrong size and one with the wrong
// content; the pack folder has the right ones.
TEST_F(InstallerTest, FixesWhatTheCheckFoundFromALocalFolder) {
  const std::string big(150000, 'b');
  const PackManifest manifest = manifest_of({
      packed("mods/good.jar", "good"),
      packed("mods/missing.jar", "missing content"),
      packed("config/sized.toml", "right size"),
      packed("config/edited.toml", "packaged"),
      packed("new/deep/big.bin", big),
  });
  write_file(game_ / "mods/good.jar", "good");
  write_file(game_ / "config/sized.toml", "short");
  // Has eight bytes, just like "packaged", so the size check passes and only the digest can tell
  // the two apart. The file above differs in size already, 5 bytes against 10.
  write_file(game_ / "config/edited.toml", "editedxx");

  const VerificationReport before = verify(manifest);
  EXPECT_THAT(before.verified, ElementsAre("mods/good.jar"));
  EXPECT_THAT(before.missing, ElementsAre("mods/missing.jar", "new/deep/big.bin"));
  ASSERT_EQ(before.mismatched.size(), 2u);

  auto result = install(local_source(), before, manifest);
  ASSERT_TRUE(result) << chain(result.error());
  // Missing and mismatched files are merged and installed in manifest order, not one group after
  // the other.
  EXPECT_THAT(result->installed, ElementsAre("mods/missing.jar", "config/sized.toml",
                                             "config/edited.toml", "new/deep/big.bin"));
  // These are the lengths of "missing content", "right size" and "packaged" plus the big file,
  // 150033 in total. The file that was already good does not count.
  EXPECT_EQ(result->installed_bytes, 15u + 10u + 8u + big.size());

  const VerificationReport after = verify(manifest);
  EXPECT_TRUE(after.is_clean());
  EXPECT_EQ(after.verified.size(), 5u);
  EXPECT_EQ(read_file_text(game_ / "new/deep/big.bin"), big);
  EXPECT_THAT(temporary_files(game_.path()), IsEmpty());

  ASSERT_FALSE(progress_.empty());
  // Progress may repeat a value but must not fall, starts above 0 because something has been done
  // by the first report, and ends at exactly 1.
  EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
  EXPECT_GT(progress_.front(), 0.0);
  EXPECT_EQ(progress_.back(), 1.0);
}

TEST_F(InstallerTest, FixesWhatTheCheckFoundFromAWebServer) {
  TestHttpServer server;
  const std::string big(100000, 'z');
  // The manifest path has a plain space, while the request must carry it as %20; without the
  // encoding the server has no matching route.
  server.on("/pack/mods/a%20b.jar", ScriptedResponse::ok("first", "application/octet-stream"));
  server.on("/pack/config/big.dat", ScriptedResponse::ok(big, "application/octet-stream"));
  ManifestFile upper_digest = manifest_entry("config/big.dat", big);
  // Digests are compared without regard to letter case, so an uppercase one in the manifest must
  // pass both the install and the check after it.
  for (char& c : upper_digest.sha256) c = static_cast<char>(std::toupper(c));
  const PackManifest manifest =
      manifest_of({manifest_entry("mods/a b.jar", "first"), upper_digest});
  write_file(game_ / "config/big.dat", "old");

  auto client = build_http_client(runtime_.executor()).value();
  auto source = HttpContentSource::create(client, Url::parse(server.url("/pack")).value()).value();
  auto result = install(source, verify(manifest), manifest);
  ASSERT_TRUE(result) << chain(result.error());
  EXPECT_THAT(result->installed, ElementsAre("mods/a b.jar", "config/big.dat"));
  EXPECT_TRUE(verify(manifest).is_clean());
  EXPECT_THAT(temporary_files(game_.path()), IsEmpty());
}

// The report lists c, a, a and b, and the manifest holds "a" twice, yet the outcome is a, b, c
// with one entry each. The results are pointers into manifest.files, the first "a" being the one
// chosen, so the manifest must outlive them.
TEST(SelectPackFiles, TakesReportedPathsOnceInManifestOrder) {
  const PackManifest manifest = manifest_of({
      manifest_entry("a", "1"),
      manifest_entry("b", "2"),
      manifest_entry("c", "3"),
      manifest_entry("a", "1"),
  });
  VerificationReport report;
  report.missing = {"c", "a", "a"};
  report.mismatched = {FileMismatch{"b", "", "", 1, 2}};
  auto selected = select_pack_files(manifest, report);
  ASSERT_TRUE(selected);
  ASSERT_EQ(selected->size(), 3u);
  EXPECT_EQ((*selected)[0], &manifest.files[0]);
  EXPECT_EQ((*selected)[1], &manifest.files[1]);
  EXPECT_EQ((*selected)[2], &manifest.files[2]);

  // One unknown path fails the whole selection, although the other paths are still known.
  report.missing.push_back("mods/\"other\".jar");
  auto unknown = select_pack_files(manifest, report);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "verification references an unknown manifest file \"mods/\\\"other\\\".jar\"");
}

// A total of 0 counts as complete, which avoids a division by zero. More done than planned is
// capped, so 9 of 4 gives 1.0 and not 2.25.
TEST(InstallFraction, StaysWithinOneAndIsOneForNothing) {
  EXPECT_EQ(install_fraction(0, 0), 1.0);
  EXPECT_EQ(install_fraction(5, 0), 1.0);
  EXPECT_EQ(install_fraction(1, 4), 0.25);
  EXPECT_EQ(install_fraction(9, 4), 1.0);
}

TEST_F(InstallerTest, NothingToInstallReportsCompletion) {
  const PackManifest manifest = manifest_of({packed("a.txt", "a")});
  write_file(game_ / "a.txt", "a");
  auto result = install(local_source(), verify(manifest), manifest);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, PackInstallResult{});
  // Exactly one report is expected, so a progress display reaches its end even when there is no
  // work.
  EXPECT_THAT(progress_, ElementsAre(1.0));

  // Empty files: the total is 0, so every report says complete.
  const PackManifest empty_files = manifest_of({packed("e1", ""), packed("e2", "")});
  auto empties = install(local_source(), verify(empty_files), empty_files);
  ASSERT_TRUE(empties);
  EXPECT_THAT(empties->installed, ElementsAre("e1", "e2"));
  EXPECT_FALSE(progress_.empty());
  EXPECT_THAT(progress_, Each(1.0));
  EXPECT_TRUE(fs::is_regular_file(game_ / "e2"));
}

TEST_F(InstallerTest, ContentThatDoesNotMatchLeavesTheTargetAsItWas) {
  // The source holds one byte more than the manifest lists.
  const ManifestFile entry = manifest_entry("mods/a.jar", "abc");
  write_file(pack_ / "mods/a.jar", "abcd");
  write_file(game_ / "mods/a.jar", "old!");
  const PackManifest manifest = manifest_of({entry});

  auto result = install(local_source(), verify(manifest), manifest);
  ASSERT_FALSE(result);
  // The digest covers all four bytes, so the extra byte was read and hashed before the comparison
  // failed.
  EXPECT_EQ(result.error().message(),
            "source data for \"mods/a.jar\" does not match manifest: expected 3 bytes/" +
                entry.sha256 + ", got 4 bytes/" + sha256_hex("abcd"));
  EXPECT_EQ(read_file_text(game_ / "mods/a.jar"), "old!");
  EXPECT_THAT(temporary_files(game_.path()), IsEmpty());
}

TEST_F(InstallerTest, ASourceLongerThanTheManifestSaysIsNotReadToItsEnd) {
  const std::string endless(10 * kSourceChunkSize, 'x');
  write_file(pack_ / "big", endless);
  const PackManifest manifest = manifest_of({manifest_entry("big", "x")});
  auto result = install(local_source(), verify(manifest), manifest);
  ASSERT_FALSE(result);
  const auto* mismatch = result.error().get_if<InstallError::ContentMismatch>();
  ASSERT_NE(mismatch, nullptr) << result.error().debug();
  // The manifest allows one byte and the source offers ten chunks. Stopping at the first piece
  // that goes over the limit keeps the counted size within one chunk.
  EXPECT_LE(mismatch->actual_size, kSourceChunkSize);
  EXPECT_FALSE(fs::exists(game_ / "big"));
}

TEST_F(InstallerTest, FailedReplaceOrTemporaryFileLeavesTargetsUnchanged) {
  const PackManifest manifest =
      manifest_of({packed("mods/new.jar", "new content"), packed("mods/b.jar", "b")});
  write_file(game_ / "mods/new.jar", "old content");
  const VerificationReport report = verify(manifest);

  FaultInjectingFileOps replace_fails;
  // Replacing is the last step for a file, so the new content already sits in a temporary file
  // when the error comes. That file must be removed again, and the old target must still be whole.
  replace_fails.fail(Call::Replace, {std::make_error_code(std::errc::io_error), -1});
  auto result = install(local_source(), report, manifest, {&replace_fails});
  ASSERT_FALSE(result);
  EXPECT_THAT(chain(result.error()),
              StartsWith("failed to atomically replace " +
                         path_display(fs::canonical(game_.path()) / "mods" / "new.jar") +
                         "\nПричина: Input/output error"));
  EXPECT_EQ(read_file_text(game_ / "mods/new.jar"), "old content");
  EXPECT_FALSE(fs::exists(game_ / "mods/b.jar"));  // later files are not touched
  EXPECT_THAT(temporary_files(game_.path()), IsEmpty());

  FaultInjectingFileOps create_fails;
  // The expected text names mods, the target's own folder. Temporary files are made there because
  // a rename can replace a file atomically only within one file system.
  create_fails.fail(Call::Create, {std::make_error_code(std::errc::no_space_on_device), -1});
  auto no_temp = install(local_source(), report, manifest, {&create_fails});
  ASSERT_FALSE(no_temp);
  EXPECT_THAT(chain(no_temp.error()),
              StartsWith("failed to create a temporary file in " +
                         path_display(fs::canonical(game_.path()) / "mods")));
  EXPECT_EQ(read_file_text(game_ / "mods/new.jar"), "old content");
  EXPECT_THAT(temporary_files(game_.path()), IsEmpty());
}

TEST_F(InstallerTest, SourceFailuresAreWrapped) {
  // Made with manifest_entry() and not packed(), so the file is listed but does not exist in the
  // pack folder.
  const PackManifest manifest = manifest_of({manifest_entry("mods/gone.jar", "x")});
  auto result = install(local_source(), verify(manifest), manifest);
  ASSERT_FALSE(result);
  const fs::path source_path = fs::canonical(pack_.path()) / "mods" / "gone.jar";
  EXPECT_THAT(chain(result.error()), StartsWith("file source failed: failed to open source file " +
                                                path_display(source_path) +
                                                "\nПричина: " + testing::kMissingFolderReason));
  EXPECT_THAT(temporary_files(game_.path()), IsEmpty());
}

TEST_F(InstallerTest, UnsafeTargetsAreRefusedBeforeAnythingIsRead) {
  TempFolder outside;
  // The link turns mods/x.jar into a path outside the game folder, though the manifest path itself
  // looks harmless.
  fs::create_directory_symlink(outside.path(), game_ / "mods");
  const PackManifest manifest = manifest_of({packed("mods/x.jar", "x")});
  VerificationReport report;
  // The report is filled in by hand, so the refusal has to come from the installer's own path
  // check and not from verify().
  report.missing = {"mods/x.jar"};
  // No hooks are set here; the wrapper only serves to show that no source file was opened.
  auto hooked = std::make_shared<HookedSource>(local_source());

  auto result = install(hooked, report, manifest);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "unsafe installation path: manifest path \"mods/x.jar\" resolves outside the "
            "installation root: " +
                path_display(fs::canonical(outside.path())));
  EXPECT_THAT(hooked->opened(), IsEmpty());
  EXPECT_THAT(tree(outside.path()), IsEmpty());

  // Windows rules refuse names that would reach a device.
  const PackManifest device = manifest_of({packed("config/nul.txt", "n")});
  VerificationReport device_report;
  device_report.missing = {"config/nul.txt"};
  PackInstallOptions windows;
  // Selects the Windows naming rules whatever system the test runs on.
  windows.path_rules = OperatingSystem::Windows;
  auto refused = install(hooked, device_report, device, windows);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "unsafe installation path: invalid manifest path \"config/nul.txt\": path contains a "
            "component that Windows reserves or would alter");

  // Called directly because install() is tied to the game folder, while this case needs a root
  // that does not exist. The progress callback may be null.
  auto missing_root = runtime_.block_on(install_pack_files(
      runtime_.blocking_executor(), game_ / "none", hooked, report, manifest, token_, nullptr));
  ASSERT_FALSE(missing_root);
  EXPECT_THAT(missing_root.error().message(),
              StartsWith("unsafe installation path: failed to access root directory "));
  EXPECT_THAT(hooked->opened(), IsEmpty());
}

TEST_F(InstallerTest, CancelBetweenFilesKeepsTheFirstAndLeavesTheSecond) {
  const PackManifest manifest = manifest_of({packed("one", "1111"), packed("two", "2222")});
  write_file(game_ / "two", "old");
  auto hooked = std::make_shared<HookedSource>(local_source());
  // The hook fires when "two" is opened, at which point "one" is already in place. A cancel does
  // not undo finished files; it only stops the one under way.
  hooked->on_open = [this](const std::string& path) {
    if (path == "two") cancel_token_cancel(token_);
  };

  auto result = install(hooked, verify(manifest), manifest);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "installation was cancelled");
  EXPECT_EQ(read_file_text(game_ / "one"), "1111");
  EXPECT_EQ(read_file_text(game_ / "two"), "old");
  EXPECT_THAT(temporary_files(game_.path()), IsEmpty());
}

TEST_F(InstallerTest, CancelWhileAFileStreamsDropsItsTemporaryFile) {
  const PackManifest manifest =
      manifest_of({packed("big", std::string(5 * kSourceChunkSize, 'q'))});
  write_file(game_ / "big", "old");
  auto hooked = std::make_shared<HookedSource>(local_source());
  // Cancels at the first of at least five pieces, so the temporary file is still incomplete.
  hooked->on_chunk = [this] { cancel_token_cancel(token_); };

  auto result = install(hooked, verify(manifest), manifest);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().get_if<InstallError::Cancelled>(), nullptr);
  EXPECT_EQ(read_file_text(game_ / "big"), "old");
  EXPECT_THAT(temporary_files(game_.path()), IsEmpty());

  // A token set before the start installs nothing.
  auto again = install(local_source(), verify(manifest), manifest);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().get_if<InstallError::Cancelled>(), nullptr);
}

}  // namespace
}  // namespace launcher_core
