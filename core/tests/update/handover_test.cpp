// The hand-over in this process: the "running launcher" is a fake program (a shell script) whose
// copy becomes the helper, so each test decides how the helper behaves.
#include "core/update/handover.hpp"

#include <gtest/gtest.h>

#include "core/tests/update/self_update_fixture.hpp"
#include "platform/tests/executable_images.hpp"

namespace launcher_core::update {
namespace {

using namespace std::chrono_literals;
using namespace launcher_core::update::testing;
using launcher_core::testing::ScratchDir;

// Each test installs its own launcher script into a fresh folder and stages an update beside it.
// write_launcher has to run before prepare_update_helper, which copies and hashes whatever file
// stands at `launcher`.
class HandOverTest : public ::testing::Test {
 protected:
  // The old README exists by default so that its digest ends up in the plan. The 20 s deadline
  // leaves room for a slow machine, and the time-out test shortens it.
  HandOverTest() {
    fs::create_directories(install);
    write_text(install / "README.txt", "old readme\n");
    settings.ready_deadline = 20s;
  }

  // A helper that got ready goes on sleeping for 60 s after its test, so it is killed here by the
  // id it recorded. The destructor body runs before the members are destroyed, so the scratch
  // folder can still be searched.
  ~HandOverTest() override {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(scratch.path(), error)) {
      if (entry.path().filename() == "helper-pid") kill_process(read_pid(entry.path()));
    }
  }

  // The running launcher: its copy is the helper. It records its arguments, folder and id.
  void write_launcher(const std::string& then) {
    // `$0` is the path of the copy, so `d` is the staging folder and the records land beside the
    // plan. They are written before `then` runs, so they are complete once "helper-ready" exists.
    // An `exec` in `then` keeps the process id, so the recorded id stays right.
    write_script(launcher,
                 "d=$(dirname \"$0\")\necho $$ > \"$d/helper-pid\"\n"
                 "printf '%s\\n' \"$@\" > \"$d/helper-args\"\npwd > \"$d/helper-cwd\"\n" +
                     then);
  }

  // A staged update as the download leaves it, with the new executable's version record.
  StagedUpdate staged(std::string version = "0.1.3",
                      std::string exe = platform::testing::elf_with_version(0, 1, 3),
                      std::string prefix = ".launcher-update-", fs::path parent = {}) {
    // An empty `parent` means the installation folder. Tests pass another prefix or parent to get
    // a folder in the wrong place.
    auto folder = TempDirectory::create_in(parent.empty() ? install : parent, prefix);
    if (!folder) throw std::runtime_error("cannot create the staging folder");
    write_text(folder->path() / "new/QuorvaleLauncher.exe", exe);
    write_text(folder->path() / "new/README.txt", "new readme\n");
    // Both digests are taken from the texts just written, so a refusal in these tests never comes
    // from a digest mismatch. The folder's ownership moves into the returned update.
    return StagedUpdate{std::move(version), sha256_hex(exe), sha256_hex("new readme\n"),
                        std::move(*folder), std::nullopt};
  }

  // The prefix here has no final dash, so a misnamed folder that should have been removed is found
  // as well. Only direct children of the installation are looked at.
  std::vector<fs::path> staging_folders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(install)) {
      if (entry.path().filename().string().starts_with(".launcher-update")) {
        found.push_back(entry.path());
      }
    }
    return found;
  }

  // The order matters: `install` is built from `scratch`, and `launcher` from `install`.
  ScratchDir scratch;
  fs::path install = scratch / "install";
  fs::path launcher = install / "QuorvaleLauncher.exe";
  HandOverSettings settings;
  FaultyFiles files;
};

// The whole successful path: the script reports ready and then stays alive, so the call returns
// while the helper is running.
TEST_F(HandOverTest, WritesThePlanStartsTheHelperAndKeepsTheFolderOnceItIsReady) {
  write_launcher("printf ok > \"$d/helper-ready\"\nexec sleep 60\n");
  StagedUpdate update = staged();
  // The path and the digest are copied first because `update` is moved into the call below.
  const fs::path folder = update.staging.path();
  const std::string exe_digest = update.executable_sha256;
  auto helper = prepare_update_helper(std::move(update), launcher, settings, files);
  ASSERT_TRUE(helper) << helper.error().message();

  // On success the folder must outlive the call, since the helper runs from it and reads its plan
  // there.
  EXPECT_EQ(staging_folders(), std::vector<fs::path>{folder});
  // Reading the plan back through validate_update_plan also shows that the written file passes
  // that check.
  auto plan = validate_update_plan(folder / "plan.json");
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->target, launcher);
  EXPECT_EQ(plan->working_directory, fs::current_path());
  // This test process plays the launcher, so its own id is the parent's.
  EXPECT_EQ(plan->parent_pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(plan->original_sha256, sha256_hex(read_text(launcher)));
  EXPECT_EQ(plan->original_readme_sha256, sha256_hex("old readme\n"));
  EXPECT_EQ(plan->executable_sha256, exe_digest);
  EXPECT_EQ(plan->readme_sha256, sha256_hex("new readme\n"));
  // Compact, keys in order.
  EXPECT_TRUE(read_text(folder / "plan.json").starts_with("{\"target\":"));

  EXPECT_EQ(read_text(folder / "updater-helper.exe"), read_text(launcher));
  // The script prints one argument per line, so this also proves that there are exactly two.
  EXPECT_EQ(read_text(folder / "helper-args"),
            "--launcher-apply-update\n" + (folder / "plan.json").string() + "\n");
  EXPECT_EQ(read_text(folder / "helper-cwd"), fs::current_path().string() + "\n");
  EXPECT_EQ(static_cast<pid_t>(helper->id()), read_pid(folder / "helper-pid"));
  // The outer value says that the query worked; the inner one is false as long as the helper has
  // not ended.
  auto running = helper->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running);
}

TEST_F(HandOverTest, WithoutAnInstalledReadmeThePlanRecordsNone) {
  fs::remove(install / "README.txt");
  write_launcher("printf ok > \"$d/helper-ready\"\nexec sleep 60\n");
  StagedUpdate update = staged();
  const fs::path folder = update.staging.path();
  auto helper = prepare_update_helper(std::move(update), launcher, settings, files);
  ASSERT_TRUE(helper) << helper.error().message();
  auto plan = validate_update_plan(folder / "plan.json");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->original_readme_sha256, std::nullopt);
  // The key is written with a null value, not left out.
  EXPECT_TRUE(read_text(folder / "plan.json").find("\"original_readme_sha256\":null") !=
              std::string::npos);
}

// The script ends without writing "helper-ready". That is reported as an exit of its own kind, not
// as a time-out, and the staging folder is removed.
TEST_F(HandOverTest, AHelperThatEndsBeforeItIsReadyFailsTheHandOver) {
  write_launcher("exit 1\n");
  auto helper = prepare_update_helper(staged(), launcher, settings, files);
  ASSERT_FALSE(helper);
  EXPECT_EQ(helper.error().message(), "Update helper exited before it was ready");
  EXPECT_TRUE(staging_folders().empty());
}

TEST_F(HandOverTest, AHelperThatNeverGetsReadyIsTerminatedAtTheDeadline) {
  write_launcher("exec sleep 60\n");
  // This has to be long enough for the script to write its id, and far below the 60 s sleep, or
  // the helper would end by itself and give the other error.
  settings.ready_deadline = 500ms;
  // Remember where the helper writes its id: the folder is gone afterwards.
  StagedUpdate update = staged();
  const fs::path pid_file = scratch / "helper-pid";
  const fs::path folder = update.staging.path();
  // The call below blocks this thread and removes the folder when it fails, so a second thread
  // copies the id out in the meantime. The copy is also named "helper-pid", so the fixture's
  // destructor finds it too.
  std::thread watcher([&] {
    if (wait_for_file(folder / "helper-pid")) {
      const pid_t pid = read_pid(folder / "helper-pid");
      write_text(pid_file, std::to_string(pid) + "\n");
    }
  });
  auto helper = prepare_update_helper(std::move(update), launcher, settings, files);
  // Joined before any ASSERT: one that returned early with the thread still joinable would end the
  // whole test program.
  watcher.join();
  ASSERT_FALSE(helper);
  EXPECT_EQ(helper.error().message(), "Update helper did not start in time");
  EXPECT_TRUE(staging_folders().empty());
  const pid_t pid = read_pid(pid_file);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(HandOverTest, TheNewExecutableMustCarryTheOfferedVersion) {
  write_launcher("printf ok > \"$d/helper-ready\"\nexec sleep 60\n");
  // Both sizes are set to the same value, so the record is consistent in itself but too short.
  platform::testing::NoteShape short_record;
  short_record.description_size = 40;
  short_record.description_bytes = 40;
  platform::testing::NoteShape bad_signature;
  bad_signature.signature = 0xFEEF04BC;
  struct Case {
    const char* name;
    std::string version;
    std::string exe;
    std::string text;
  };
  // Two rows expect a text with the same version on both sides. In the build number row, 0.1.3
  // with build 1 is shown as 0.1.3 yet does not count as the offered 0.1.3; in the signature row,
  // the numbers match but the record is not accepted.
  const std::vector<Case> cases = {
      {"a pre-release offer", "0.1.3-beta", platform::testing::elf_with_version(0, 1, 3),
       "Версия EXE (0.1.3) не совпадает с опубликованной (0.1.3-beta). Загрузите правильную "
       "сборку"},
      {"a build number", "0.1.3", platform::testing::elf_with_version(0, 1, 3, 1),
       "Версия EXE (0.1.3) не совпадает с опубликованной (0.1.3). Загрузите правильную сборку"},
      {"another version", "0.1.3", platform::testing::elf_with_version(0, 1, 4),
       "Версия EXE (0.1.4) не совпадает с опубликованной (0.1.3). Загрузите правильную сборку"},
      {"a bad signature", "0.1.3",
       platform::testing::elf_with_notes(platform::testing::note_bytes(bad_signature)),
       "Версия EXE (0.1.3) не совпадает с опубликованной (0.1.3). Загрузите правильную сборку"},
      {"no version record", "0.1.3", platform::testing::elf_image(),
       "EXE has no valid Windows version information"},
      {"a short record", "0.1.3",
       platform::testing::elf_with_notes(platform::testing::note_bytes(short_record)),
       "EXE version information is incomplete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto helper = prepare_update_helper(staged(c.version, c.exe), launcher, settings, files);
    ASSERT_FALSE(helper);
    EXPECT_EQ(helper.error().message(), c.text);
    EXPECT_TRUE(staging_folders().empty());
  }
  // Refused before anything was written or started.
  EXPECT_TRUE(files.calls().empty());
}

TEST_F(HandOverTest, TheStagingFolderMustLieDirectlyInTheInstallationFolder) {
  write_launcher("printf ok > \"$d/helper-ready\"\nexec sleep 60\n");
  fs::create_directories(install / "sub");
  // Without the final dash the name lacks the required prefix, although the folder lies in the
  // right place.
  auto misnamed = prepare_update_helper(
      staged("0.1.3", platform::testing::elf_with_version(0, 1, 3), ".launcher-update"), launcher,
      settings, files);
  ASSERT_FALSE(misnamed);
  EXPECT_EQ(misnamed.error().message(), "Update staging is outside the installation directory");
  // Here the name is right, but the folder lies one level too deep.
  auto nested = prepare_update_helper(staged("0.1.3", platform::testing::elf_with_version(0, 1, 3),
                                             ".launcher-update-", install / "sub"),
                                      launcher, settings, files);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message(), "Update staging is outside the installation directory");
  EXPECT_TRUE(files.calls().empty());
  EXPECT_TRUE(staging_folders().empty());
  // staging_folders() does not look into subfolders, so the removal of the nested folder is
  // checked separately.
  EXPECT_TRUE(fs::is_empty(install / "sub"));
}

// A missing README is recorded as null, but one that exists and cannot be read as a file must stop
// the hand-over.
TEST_F(HandOverTest, AFolderNamedReadmeFailsWithTheSystemError) {
  write_launcher("printf ok > \"$d/helper-ready\"\nexec sleep 60\n");
  fs::remove(install / "README.txt");
  fs::create_directory(install / "README.txt");
  auto helper = prepare_update_helper(staged(), launcher, settings, files);
  ASSERT_FALSE(helper);
  EXPECT_EQ(helper.error().message(),
            IoError(std::make_error_code(std::errc::is_a_directory)).message());
  EXPECT_TRUE(staging_folders().empty());
}

TEST_F(HandOverTest, AFailedCopyOfTheLauncherRemovesTheFolder) {
  write_launcher("printf ok > \"$d/helper-ready\"\nexec sleep 60\n");
  // The rule matches every copy, whatever its paths. The injected error has to come back
  // unchanged.
  files.fail(FaultyFiles::Call::Copy, [](const fs::path&, const fs::path&) { return true; });
  auto helper = prepare_update_helper(staged(), launcher, settings, files);
  ASSERT_FALSE(helper);
  EXPECT_EQ(helper.error().message(), FaultyFiles::injected().message());
  EXPECT_TRUE(staging_folders().empty());
}

// The test creates none of these folders, so the check must give its answer for paths that do not
// exist.
TEST(StagingLocation, ParentAndName) {
  const fs::path install = "/games/quorvale";
  EXPECT_TRUE(check_staging_location(install / ".launcher-update-abc123", install));
  EXPECT_TRUE(check_staging_location(install / ".launcher-update-", install));  // 17 characters
  // Each path is wrong in one way: no final dash, no leading dot, one level too deep, beside the
  // installation instead of in it, and a capital letter.
  for (const fs::path& wrong :
       {install / ".launcher-update", install / "launcher-update-abc123",
        install / "sub/.launcher-update-abc123", fs::path("/games/.launcher-update-abc123"),
        install / ".Launcher-update-abc123"}) {
    auto checked = check_staging_location(wrong, install);
    ASSERT_FALSE(checked) << wrong;
    EXPECT_EQ(checked.error().message(), "Update staging is outside the installation directory");
  }
}

}  // namespace
}  // namespace launcher_core::update
