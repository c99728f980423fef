/*
 * Checks how a launcher start deals with the staging folders that updates leave in the
 * installation. The steps share their state through files there: "plan.json" names the target and
 * the digests, "previous" holds the backup, "healthy" confirms a start of the new version, and
 * "complete" records how the update ended. A health start validates its folder and schedules the
 * acknowledgement that writes "healthy". Ending an interrupted install reads that file to choose
 * between keeping and undoing, then writes "complete", and the clean-up deletes folders that are
 * finished or never changed anything. The order matters, as the clean-up keeps a folder that has a
 * backup but no "complete". The log that replaces error dialogs is tested here too.
 */
#include "core/update/health.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/files/digest.hpp"
#include "core/runtime/log.hpp"
#include "core/tests/update/self_update_fixture.hpp"

namespace launcher_core::update {
namespace {

using namespace launcher_core::update::testing;
using launcher_core::testing::ScratchDir;

// An installation with one staging folder whose plan names this launcher, so each test starts from
// a valid health start and spoils what it needs to.
class UpdateHealthTest : public ::testing::Test {
 protected:
  UpdateHealthTest() {
    fs::create_directories(folder);
    write_text(launcher, "launcher");
    write_plan(folder, launcher);
  }

  // The digests are well formed but match no file here, so this plan suits only tests that do not
  // depend on the installed files' contents. The working directory is the folder that holds the
  // staging folder.
  static void write_plan(const fs::path& staging, const fs::path& target) {
    Plan plan;
    plan.target = target;
    plan.working_directory = staging.parent_path();
    plan.parent_pid = 42;
    plan.original_sha256 = std::string(64, 'a');
    plan.executable_sha256 = std::string(64, 'b');
    plan.readme_sha256 = std::string(64, 'c');
    write_text(staging / "plan.json", *serialize_update_plan(plan));
  }

  // Runs the health check as `launcher` with these arguments; the folders it scheduled.
  std::expected<std::vector<fs::path>, IoError> health(std::vector<std::string> arguments) {
    // The callback only collects the folders, which keeps scheduling apart from writing: a test
    // can see what was scheduled before anything is acknowledged.
    std::vector<fs::path> scheduled;
    auto result = handle_update_health(
        arguments, [&](fs::path staging) { scheduled.push_back(std::move(staging)); }, launcher);
    if (!result) return std::unexpected(result.error());
    return scheduled;
  }

  ScratchDir scratch;
  fs::path install = scratch / "install";
  fs::path launcher = install / "QuorvaleLauncher.exe";
  fs::path folder = install / ".launcher-update-h3alth";
};

TEST_F(UpdateHealthTest, AFreshLauncherSchedulesItsAcknowledgement) {
  auto scheduled = health({"--launcher-update-health", folder.string()});
  ASSERT_TRUE(scheduled) << scheduled.error().message();
  EXPECT_EQ(*scheduled, std::vector<fs::path>{folder});
  // Nothing is written before the acknowledgement runs.
  EXPECT_FALSE(fs::exists(folder / "healthy"));
  // The callback in health() does not acknowledge anything, so the test makes this call itself.
  acknowledge_update_health(folder);
  EXPECT_EQ(read_text(folder / "healthy"), "ok");
}

TEST_F(UpdateHealthTest, ArgumentsAndPlansThatFailTheStart) {
  // A complete installation of its own with a matching plan: its staging folder is wrong only
  // because it does not lie beside this launcher.
  const fs::path other_install = scratch / "other";
  const fs::path other_folder = other_install / ".launcher-update-0ther1";
  fs::create_directories(other_folder);
  write_plan(other_folder, other_install / "QuorvaleLauncher.exe");
  // This one lies in the right place and its plan can be read, but the plan's target is another
  // program, so it gets past the location check and fails on the target.
  const fs::path sibling = install / ".launcher-update-s1blng";
  fs::create_directories(sibling);
  write_plan(sibling, install / "Other.exe");
  const fs::path no_plan = install / ".launcher-update-n0plan";
  fs::create_directories(no_plan);
  // The plan is valid JSON, but its target is a number where a string is needed.
  const fs::path bad_plan = install / ".launcher-update-badpln";
  write_text(bad_plan / "plan.json", "{\"target\":1}");

  struct Case {
    std::vector<std::string> arguments;
    std::string text;  // empty: the start goes on
  };
  // The switch counts only as the first argument: in the third row it comes second, so the start
  // goes on and nothing is scheduled. When it does come first, exactly one folder must follow it.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"--launcher-update-rollback"}, ""},
      {{"--x", "--launcher-update-health", folder.string()}, ""},
      {{"--launcher-update-health"}, "Invalid update health arguments"},
      {{"--launcher-update-health", folder.string(), "more"}, "Invalid update health arguments"},
      {{"--launcher-update-health", other_folder.string()},
       "Update staging is outside the installation directory"},
      {{"--launcher-update-health", install.string()},
       "Update staging is outside the installation directory"},
      {{"--launcher-update-health", sibling.string()}, "Health signal belongs to another launcher"},
      {{"--launcher-update-health", no_plan.string()},
       IoError(std::make_error_code(std::errc::no_such_file_or_directory)).message()},
      {{"--launcher-update-health", bad_plan.string()}, "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.back());
    auto result = health(c.arguments);
    if (c.text.empty()) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_TRUE(result->empty());
    } else {
      ASSERT_FALSE(result);
      // Only the beginning is compared, because a parser's message may go on with details after
      // "invalid type".
      EXPECT_TRUE(result.error().message().starts_with(c.text)) << result.error().message();
    }
  }
}

// acknowledge_update_health gives its caller no error, so the log entry is the only sign of the
// failure.
TEST_F(UpdateHealthTest, AnAcknowledgementThatCannotBeWrittenIsLoggedOnly) {
  auto sink = std::make_shared<CapturingLogSink>();
  ScopedLogSink scoped(sink);
  FaultyFiles files;
  files.fail(FaultyFiles::Call::Write, [](const fs::path&, const fs::path&) { return true; });
  acknowledge_update_health(folder, files);
  EXPECT_FALSE(fs::exists(folder / "healthy"));
  const auto events = sink->events_with_message("failed to acknowledge launcher update startup");
  // This must be an ASSERT, since the lines below index the first event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, LogLevel::Error);
  EXPECT_EQ(events[0].target, "QuorvaleLauncher::self_update");
  ASSERT_TRUE(events[0].field("error"));
  EXPECT_EQ(*events[0].field("error"), FaultyFiles::injected().message());
}

// Unlike the health switch, this one is found at any position. It must match as a whole: one more
// letter at the end makes it a different argument.
TEST(UpdateRollbackStart, TheSwitchAnywhere) {
  EXPECT_TRUE(is_update_rollback_start(std::vector<std::string>{"--launcher-update-rollback"}));
  EXPECT_TRUE(
      is_update_rollback_start(std::vector<std::string>{"a", "--launcher-update-rollback"}));
  EXPECT_FALSE(is_update_rollback_start(std::vector<std::string>{"--launcher-update-rollbacks"}));
  EXPECT_FALSE(is_update_rollback_start(std::vector<std::string>{}));
}

TEST(DialogLog, EachBoxIsOneJsonLineAndReturnsAtOnce) {
#ifndef LAUNCHER_TEST_HOOKS
  // The skip returns from the test, so nothing below runs in such a build.
  GTEST_SKIP() << "a build without the test hooks has no dialog log";
#endif
  ScratchDir scratch;
  const fs::path log = scratch / "dialogs.log";
  bool shown = false;
  // Stands in for the real dialog and only notes that it was called.
  const ErrorDialog screen = [&](std::string_view, std::string_view) { shown = true; };

  ::unsetenv("LAUNCHER_DIALOG_LOG");
  // Without the variable, the wrapper passes the call on to the given dialog.
  dialog_with_log_override(screen)("t", "x");
  EXPECT_TRUE(shown);

  shown = false;
  ::setenv("LAUNCHER_DIALOG_LOG", log.c_str(), 1);
  // The variable is read while wrapping, not on each call: it is unset again before the first box,
  // and both boxes still go to the log.
  const ErrorDialog logged = dialog_with_log_override(screen);
  ::unsetenv("LAUNCHER_DIALOG_LOG");
  logged("Обновление лаунчера", "first line\nsecond \"quoted\"");
  logged("title", "text");
  EXPECT_FALSE(shown);
  // The line break and the quotes inside a text are escaped, so two boxes make exactly two lines.
  // The second is appended to the first, and the Cyrillic title is written as it is.
  EXPECT_EQ(read_text(log),
            "{\"title\":\"Обновление лаунчера\",\"text\":\"first line\\nsecond "
            "\\\"quoted\\\"\"}\n{\"title\":\"title\",\"text\":\"text\"}\n");
}

// ---------------------------------------------------------------------------------------------
// Clean-up

class StagingCleanupTest : public UpdateHealthTest {
 protected:
  // A finished update's folder: plan, helper, backup, status.
  fs::path finished(const std::string& name) {
    // The tests below get the other states by taking files away from this one: with neither
    // "complete" nor "previous", nothing installed was changed; with "previous" alone, an install
    // was broken off.
    const fs::path staging = install / name;
    fs::create_directories(staging / "previous");
    write_plan(staging, launcher);
    write_text(staging / "updater-helper.exe", "helper");
    write_text(staging / "complete", "installed");
    return staging;
  }
};

TEST_F(StagingCleanupTest, RemovesTheStagingFoldersNobodyHoldsAndNothingElse) {
  const fs::path done = finished(".launcher-update-d0ne01");
  const fs::path rolled_back = finished(".launcher-update-r0lled");
  // Overwrites "installed": an update that was rolled back is just as finished.
  write_text(rolled_back / "complete", "rolled-back");
  const fs::path short_name = finished(".launcher-update-x");  // a valid name after all
  // A download that was stopped: no plan; one stopped while writing its plan.
  const fs::path download = install / ".launcher-update-d0wnld";
  write_text(download / "release.zip", "PK partial");
  const fs::path cut_plan = install / ".launcher-update-cutpln";
  write_text(cut_plan / "plan.json", "{\"target\":");
  // A helper stopped before it changed anything installed.
  const fs::path untouched = finished(".launcher-update-untch1");
  // With no backup made, the installed files cannot have been touched yet, so this folder has
  // nothing worth keeping.
  fs::remove(untouched / "complete");
  fs::remove(untouched / "previous");

  // Kept: a helper that holds its folder, the update being installed, an install still to be
  // ended, and what is not a staging folder of this installation.
  const fs::path held = finished(".launcher-update-he1d01");  // a helper waiting for the launcher
  // This leaves the same files as in `untouched`, which is removed, so the lock is the only reason
  // why this folder stays.
  fs::remove(held / "complete");
  fs::remove(held / "previous");
  // Declared outside the block so that the lock lasts through the first clean-up and can be let go
  // before the second.
  std::optional<platform::FileLock> hold;
  {
    auto taken = hold_staging_folder(held);
    ASSERT_TRUE(taken) << taken.error().message();
    hold = std::move(*taken);
  }
  // Finished in every respect, and kept only because it is passed to the clean-up as the update
  // being installed.
  const fs::path in_use = finished(".launcher-update-1nuse1");
  // A backup without "complete" means an install still to be ended, and ending it needs that
  // backup.
  const fs::path unfinished = finished(".launcher-update-unf1n1");
  fs::remove(unfinished / "complete");
  const fs::path misnamed = finished(".launcher-updatex");
  const fs::path elsewhere = finished(".launcher-update-elsewh");
  // The name and the place are right, but the plan's target lies outside this installation.
  write_plan(elsewhere, scratch / "QuorvaleLauncher.exe");
  // The link below leads to a folder that looks finished and names this launcher. Following it
  // would delete files outside the installation, so both the link and what it points to must stay.
  const fs::path outside = scratch / "outside";
  fs::create_directories(outside);
  write_plan(outside, launcher);
  write_text(outside / "updater-helper.exe", "helper");
  write_text(outside / "complete", "installed");
  fs::create_directory_symlink(outside, install / ".launcher-update-l1nked");
  write_text(install / ".launcher-update-af1le", "a file");
  const std::vector<fs::path> gone = {done, rolled_back, short_name, download, cut_plan, untouched};
  const std::vector<fs::path> kept = {held, in_use, unfinished, misnamed, elsewhere, outside};
  // Makes sure that the folders are there beforehand, so that their absence later is the work of
  // the clean-up.
  for (const fs::path& folder : gone) ASSERT_TRUE(fs::exists(folder)) << folder;

  remove_finished_staging_folders(in_use, launcher);

  for (const fs::path& folder : gone) EXPECT_FALSE(fs::exists(folder)) << folder;
  // A file inside each folder is checked, so a folder that was emptied but not removed fails as
  // well.
  for (const fs::path& folder : kept) {
    EXPECT_TRUE(fs::exists(folder / "updater-helper.exe")) << folder;
  }
  EXPECT_TRUE(fs::is_symlink(install / ".launcher-update-l1nked"));
  EXPECT_TRUE(fs::exists(install / ".launcher-update-af1le"));
  EXPECT_TRUE(fs::exists(launcher));

  // Once its helper has let go, the held folder goes too.
  hold.reset();
  // The formerly held folder now looks like `untouched` and goes, while the folder passed as in
  // use stays again.
  remove_finished_staging_folders(in_use, launcher);
  EXPECT_FALSE(fs::exists(held));
  EXPECT_TRUE(fs::exists(in_use));
}

TEST_F(StagingCleanupTest, AHelperStillInUseKeepsItsFolderUntilALaterStart) {
  const fs::path staging = finished(".launcher-update-1nuse1");
  FaultyFiles files;
  // What Windows answers while the helper runs from that file.
  files.fail(FaultyFiles::Call::Remove, [&](const fs::path& path, const fs::path&) {
    return path == staging / "updater-helper.exe";
  });
  remove_finished_staging_folders(std::nullopt, launcher, files);
  EXPECT_TRUE(fs::exists(staging / "updater-helper.exe"));
  // "complete" must survive a clean-up that fails halfway. Without it, the remaining "previous"
  // would make the folder look like a broken-off install, and later clean-ups would keep it.
  EXPECT_TRUE(fs::exists(staging / "complete"));

  remove_finished_staging_folders(std::nullopt, launcher);
  EXPECT_FALSE(fs::exists(staging));
}

// This only reads the arguments: "/i/.l" does not exist and would not be a valid staging name, yet
// it is returned. Checking the folder is left to handle_update_health.
TEST(UpdateHealthFolder, OnlyAHealthStartNamesOne) {
  EXPECT_EQ(update_health_folder(std::vector<std::string>{"--launcher-update-health", "/i/.l"}),
            fs::path("/i/.l"));
  EXPECT_EQ(update_health_folder(std::vector<std::string>{"--launcher-update-health"}),
            std::nullopt);
  EXPECT_EQ(update_health_folder(std::vector<std::string>{"--launcher-update-rollback"}),
            std::nullopt);
  EXPECT_EQ(update_health_folder(std::vector<std::string>{}), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Installs a killed helper left half done

const std::string kOldExecutableText = "old launcher\n";
// All four texts differ, so a digest tells both the file and its version.
const std::string kNewExecutableText = "new launcher\n";
const std::string kOldReadmeText = "old readme\n";
const std::string kNewReadmeText = "new readme\n";

// What a helper stopped at some point leaves: the plan, the backup in "previous", and the
// installed files as the case gives them.
class InterruptedInstallTest : public ::testing::Test {
 protected:
  // `Other` is a text of neither version, so its digest matches nothing in the plan.
  enum class File { Old, New, Absent, Other };

  // The staging folder as a helper stopped during its install leaves it.
  void stage() {
    // The backup is written whole each time, because a loop over cases calls this again after the
    // clean-up has deleted the folder.
    write_text(staging / "previous/QuorvaleLauncher.exe", kOldExecutableText);
    write_text(staging / "previous/README.txt", kOldReadmeText);
    write_text(staging / "updater-helper.exe", "helper");
    Plan plan;
    plan.target = launcher;
    plan.working_directory = install;
    plan.parent_pid = 42;
    // These are real digests, unlike those in the other fixture's plan, because the decision rests
    // on comparing the installed files with them.
    plan.original_sha256 = sha256_hex(kOldExecutableText);
    plan.original_readme_sha256 = sha256_hex(kOldReadmeText);
    plan.executable_sha256 = sha256_hex(kNewExecutableText);
    plan.readme_sha256 = sha256_hex(kNewReadmeText);
    write_text(staging / "plan.json", *serialize_update_plan(plan));
  }

  void install_files(File executable, File readme) {
    put(launcher, executable, kOldExecutableText, kNewExecutableText);
    put(install / "README.txt", readme, kOldReadmeText, kNewReadmeText);
  }

  static void put(const fs::path& path, File file, const std::string& old_text,
                  const std::string& new_text) {
    // The old file is removed first, so `Absent` needs no branch of its own: nothing is written
    // back.
    std::error_code ignored;
    fs::remove(path, ignored);
    if (file == File::Old) write_text(path, old_text);
    if (file == File::New) write_text(path, new_text);
    if (file == File::Other) write_text(path, "changed by someone\n");
  }

  // A missing file becomes "(none)", so a case can compare presence and content in one step.
  std::string installed(const fs::path& path) const {
    return fs::exists(path) ? read_text(path) : "(none)";
  }
  std::string complete() const {
    return fs::exists(staging / "complete") ? read_text(staging / "complete") : "(none)";
  }

  ScratchDir scratch;
  fs::path install = scratch / "install";
  fs::path launcher = install / "QuorvaleLauncher.exe";
  fs::path staging = install / ".launcher-update-k1lled";
};

// The new version is kept only if both files are new and "healthy" exists. A mix of old, new and
// missing files goes back to the old version, and a file of neither version stops any change.
TEST_F(InterruptedInstallTest, TheNextStartLeavesOneVersionAndKeepsOnlyAConfirmedOne) {
  using F = File;
  struct Case {
    const char* name;
    File executable;
    File readme;
    bool healthy;
    std::string expected_executable;
    std::string expected_readme;
    std::string expected_complete;
    bool restart;  // the old version was put back over the running program
    std::string log;
  };
  // The README is renamed before the executable, hence an old executable with a new README between
  // the renames. A restart is due only if the executable itself was put back: it is for New or
  // Absent, but not when just the README was restored.
  const std::vector<Case> cases = {
      {"stopped before the renames", F::Old, F::Old, false, kOldExecutableText, kOldReadmeText,
       "rolled-back", false, "an interrupted launcher update had left the installed files"},
      {"between the renames", F::Old, F::New, false, kOldExecutableText, kOldReadmeText,
       "rolled-back", false,
       "an interrupted launcher update was undone: the previous version is back"},
      {"after the renames, never confirmed", F::New, F::New, false, kOldExecutableText,
       kOldReadmeText, "rolled-back", true,
       "an interrupted launcher update was undone: the previous version is back"},
      {"after the renames, confirmed", F::New, F::New, true, kNewExecutableText, kNewReadmeText,
       "installed", false,
       "an interrupted launcher update is kept: the new version confirmed its start"},
      {"confirmed, yet of two versions", F::Old, F::New, true, kOldExecutableText, kOldReadmeText,
       "rolled-back", false,
       "an interrupted launcher update was undone: the previous version is back"},
      {"executable missing", F::Absent, F::New, false, kOldExecutableText, kOldReadmeText,
       "rolled-back", true,
       "an interrupted launcher update was undone: the previous version is back"},
      {"changed by someone", F::Other, F::New, false, "changed by someone\n", kNewReadmeText,
       "failed", false,
       "an interrupted launcher update was left alone: the installed files are of neither "
       "version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stage();
    install_files(c.executable, c.readme);
    if (c.healthy) write_text(staging / "healthy", "ok");
    // A new sink for each case, so the count of one below covers this case alone.
    auto sink = std::make_shared<CapturingLogSink>();
    ScopedLogSink scoped(sink);

    // The result is the program to start again, or nothing if the running one is already right.
    EXPECT_EQ(finish_interrupted_updates(std::nullopt, launcher),
              c.restart ? std::optional<fs::path>(launcher) : std::nullopt);

    EXPECT_EQ(installed(launcher), c.expected_executable);
    EXPECT_EQ(installed(install / "README.txt"), c.expected_readme);
    EXPECT_EQ(complete(), c.expected_complete);
    EXPECT_EQ(sink->events_with_message(c.log).size(), 1u);
    // The backup stays whole, and the folder is left for the clean-up.
    EXPECT_EQ(read_text(staging / "previous/QuorvaleLauncher.exe"), kOldExecutableText);
    EXPECT_EQ(read_text(staging / "previous/README.txt"), kOldReadmeText);
    // "failed" counts as ended too, so the clean-up removes the folder in every case.
    remove_finished_staging_folders(std::nullopt, launcher);
    EXPECT_FALSE(fs::exists(staging));
    std::error_code ignored;
    // If a check above failed, the folder may still be there; this keeps its "healthy" or
    // "complete" out of the next case.
    fs::remove_all(staging, ignored);
  }
}

TEST_F(InterruptedInstallTest, AReadmeTheOldVersionDidNotHaveIsRemoved) {
  stage();
  auto plan = validate_update_plan(staging / "plan.json");
  ASSERT_TRUE(plan);
  // The plan now says that there was no README before the update, and the backup is made to agree
  // by removing its copy.
  plan->original_readme_sha256.reset();
  write_text(staging / "plan.json", *serialize_update_plan(*plan));
  fs::remove(staging / "previous/README.txt");
  install_files(File::New, File::New);

  EXPECT_EQ(finish_interrupted_updates(std::nullopt, launcher), launcher);
  EXPECT_EQ(installed(launcher), kOldExecutableText);
  // Undoing the update means deleting the new README, since the old version had none to put back.
  EXPECT_EQ(installed(install / "README.txt"), "(none)");
  EXPECT_EQ(complete(), "rolled-back");
}

TEST_F(InterruptedInstallTest, HeldFoldersTheUpdateBeingInstalledAndBadBackupsAreLeftAsTheyAre) {
  stage();
  install_files(File::New, File::New);
  // True while both new files are still installed and no outcome has been recorded.
  const auto untouched = [&] {
    return installed(launcher) == kNewExecutableText &&
           installed(install / "README.txt") == kNewReadmeText && complete() == "(none)";
  };
  {
    // The lock ends with this block. If it lasted longer, the next check would pass because of the
    // lock and not because of the folder passed as in use.
    auto hold = hold_staging_folder(staging);
    ASSERT_TRUE(hold);
    EXPECT_FALSE(finish_interrupted_updates(std::nullopt, launcher));
    EXPECT_TRUE(untouched());
  }
  EXPECT_FALSE(finish_interrupted_updates(staging, launcher));
  EXPECT_TRUE(untouched());

  // The backup no longer has the digest of the original executable, so putting it back would
  // install an unknown program.
  write_text(staging / "previous/QuorvaleLauncher.exe", "not the old launcher\n");
  // Set up only now, so that the count below takes in nothing from the two earlier calls.
  auto sink = std::make_shared<CapturingLogSink>();
  ScopedLogSink scoped(sink);
  EXPECT_FALSE(finish_interrupted_updates(std::nullopt, launcher));
  EXPECT_TRUE(untouched());
  const auto events =
      sink->events_with_message("an interrupted launcher update could not be ended");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, LogLevel::Error);
  EXPECT_EQ(*events[0].field("error"), "The backup in previous does not match the plan");
  // Kept for a later start, which may do better.
  remove_finished_staging_folders(std::nullopt, launcher);
  // With a backup and no "complete", the clean-up treats the install as still to be ended.
  EXPECT_TRUE(fs::exists(staging / "previous"));
}

TEST_F(InterruptedInstallTest, ARunningProgramThatCannotBeReplacedIsMovedAsideFirst) {
  stage();
  install_files(File::New, File::New);
  // What Windows answers when the file of a running program is to be replaced.
  FaultyFiles files;
  // The condition is checked at each attempt: replacing fails while a file stands at `launcher`
  // and works once that file has been moved away.
  files.fail(FaultyFiles::Call::Replace, [&](const fs::path& from, const fs::path& to) {
    return from == staging / "restore.exe" && to == launcher && fs::exists(launcher);
  });
  // Not this program's file: nothing is moved aside, and the failure is kept.
  EXPECT_FALSE(finish_interrupted_updates(std::nullopt, install / "Other.exe", files));
  EXPECT_EQ(installed(launcher), kNewExecutableText);
  // With no outcome recorded, the folder still counts as interrupted, which lets the next call try
  // again.
  EXPECT_EQ(complete(), "(none)");

  // The same fault is still in force, so this can only succeed by moving the new executable to
  // "replaced.exe" and then putting the old one in the free place.
  EXPECT_EQ(finish_interrupted_updates(std::nullopt, launcher, files), launcher);
  EXPECT_EQ(installed(launcher), kOldExecutableText);
  EXPECT_EQ(installed(install / "README.txt"), kOldReadmeText);
  // The file moved aside lies inside the staging folder, not loose in the installation.
  EXPECT_EQ(read_text(staging / "replaced.exe"), kNewExecutableText);
  EXPECT_EQ(complete(), "rolled-back");
}

}  // namespace
}  // namespace launcher_core::update
