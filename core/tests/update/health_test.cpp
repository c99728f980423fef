#include "core/update/health.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/runtime/log.hpp"
#include "core/tests/update/self_update_fixture.hpp"

namespace launcher_core::update {
namespace {

using namespace launcher_core::update::testing;
using launcher_core::testing::ScratchDir;

class UpdateHealthTest : public ::testing::Test {
 protected:
  UpdateHealthTest() {
    fs::create_directories(folder);
    write_text(launcher, "launcher");
    write_plan(folder, launcher);
  }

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
  acknowledge_update_health(folder);
  EXPECT_EQ(read_text(folder / "healthy"), "ok");
}

TEST_F(UpdateHealthTest, ArgumentsAndPlansThatFailTheStart) {
  const fs::path other_install = scratch / "other";
  const fs::path other_folder = other_install / ".launcher-update-0ther1";
  fs::create_directories(other_folder);
  write_plan(other_folder, other_install / "QuorvaleLauncher.exe");
  const fs::path sibling = install / ".launcher-update-s1blng";
  fs::create_directories(sibling);
  write_plan(sibling, install / "Other.exe");
  const fs::path no_plan = install / ".launcher-update-n0plan";
  fs::create_directories(no_plan);
  const fs::path bad_plan = install / ".launcher-update-badpln";
  write_text(bad_plan / "plan.json", "{\"target\":1}");

  struct Case {
    std::vector<std::string> arguments;
    std::string text;  // empty: the start goes on
  };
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
      EXPECT_TRUE(result.error().message().starts_with(c.text)) << result.error().message();
    }
  }
}

TEST_F(UpdateHealthTest, AnAcknowledgementThatCannotBeWrittenIsLoggedOnly) {
  auto sink = std::make_shared<CapturingLogSink>();
  ScopedLogSink scoped(sink);
  FaultyFiles files;
  files.fail(FaultyFiles::Call::Write, [](const fs::path&, const fs::path&) { return true; });
  acknowledge_update_health(folder, files);
  EXPECT_FALSE(fs::exists(folder / "healthy"));
  const auto events = sink->events_with_message("failed to acknowledge launcher update startup");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, LogLevel::Error);
  EXPECT_EQ(events[0].target, "QuorvaleLauncher::self_update");
  ASSERT_TRUE(events[0].field("error"));
  EXPECT_EQ(*events[0].field("error"), FaultyFiles::injected().message());
}

TEST(UpdateRollbackStart, TheSwitchAnywhere) {
  EXPECT_TRUE(is_update_rollback_start(std::vector<std::string>{"--launcher-update-rollback"}));
  EXPECT_TRUE(
      is_update_rollback_start(std::vector<std::string>{"a", "--launcher-update-rollback"}));
  EXPECT_FALSE(is_update_rollback_start(std::vector<std::string>{"--launcher-update-rollbacks"}));
  EXPECT_FALSE(is_update_rollback_start(std::vector<std::string>{}));
}

TEST(DialogLog, EachBoxIsOneJsonLineAndReturnsAtOnce) {
#ifndef LAUNCHER_TEST_HOOKS
  GTEST_SKIP() << "a build without the test hooks has no dialog log";
#endif
  ScratchDir scratch;
  const fs::path log = scratch / "dialogs.log";
  bool shown = false;
  const ErrorDialog screen = [&](std::string_view, std::string_view) { shown = true; };

  ::unsetenv("LAUNCHER_DIALOG_LOG");
  dialog_with_log_override(screen)("t", "x");
  EXPECT_TRUE(shown);

  shown = false;
  ::setenv("LAUNCHER_DIALOG_LOG", log.c_str(), 1);
  const ErrorDialog logged = dialog_with_log_override(screen);
  ::unsetenv("LAUNCHER_DIALOG_LOG");
  logged("Обновление лаунчера", "first line\nsecond \"quoted\"");
  logged("title", "text");
  EXPECT_FALSE(shown);
  EXPECT_EQ(read_text(log),
            "{\"title\":\"Обновление лаунчера\",\"text\":\"first line\\nsecond "
            "\\\"quoted\\\"\"}\n{\"title\":\"title\",\"text\":\"text\"}\n");
}

// ---------------------------------------------------------------------------------------------
// Clean-up

class StagingCleanupTest : public UpdateHealthTest {
 protected:
  // A finished update's folder: plan, helper, status.
  fs::path finished(const std::string& name) {
    const fs::path staging = install / name;
    fs::create_directories(staging / "previous");
    write_plan(staging, launcher);
    write_text(staging / "updater-helper.exe", "helper");
    write_text(staging / "complete", "installed");
    return staging;
  }
};

TEST_F(StagingCleanupTest, RemovesOnlyFinishedStagingFoldersOfThisInstallation) {
  const fs::path done = finished(".launcher-update-d0ne01");
  const fs::path rolled_back = finished(".launcher-update-r0lled");
  write_text(rolled_back / "complete", "rolled-back");
  const fs::path running = finished(".launcher-update-runn1n");
  fs::remove(running / "complete");
  const fs::path short_name = finished(".launcher-update-x");  // a valid name after all
  const fs::path misnamed = finished(".launcher-updatex");
  const fs::path no_plan = finished(".launcher-update-noplan");
  fs::remove(no_plan / "plan.json");
  const fs::path elsewhere = finished(".launcher-update-elsewh");
  write_plan(elsewhere, scratch / "QuorvaleLauncher.exe");
  const fs::path outside = scratch / "outside";
  fs::create_directories(outside);
  write_plan(outside, launcher);
  write_text(outside / "updater-helper.exe", "helper");
  write_text(outside / "complete", "installed");
  fs::create_directory_symlink(outside, install / ".launcher-update-l1nked");
  write_text(install / ".launcher-update-af1le", "a file");

  remove_finished_staging_folders(launcher);

  EXPECT_FALSE(fs::exists(done));
  EXPECT_FALSE(fs::exists(rolled_back));
  EXPECT_FALSE(fs::exists(short_name));
  for (const fs::path& kept : {running, misnamed, no_plan, elsewhere, outside}) {
    EXPECT_TRUE(fs::exists(kept / "updater-helper.exe") || kept == no_plan) << kept;
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(install / ".launcher-update-l1nked"));
  EXPECT_TRUE(fs::exists(install / ".launcher-update-af1le"));
  EXPECT_TRUE(fs::exists(launcher));
}

TEST_F(StagingCleanupTest, AHelperStillInUseKeepsItsFolderUntilALaterStart) {
  const fs::path staging = finished(".launcher-update-1nuse1");
  FaultyFiles files;
  // What Windows answers while the helper runs from that file.
  files.fail(FaultyFiles::Call::Remove, [&](const fs::path& path, const fs::path&) {
    return path == staging / "updater-helper.exe";
  });
  remove_finished_staging_folders(launcher, files);
  EXPECT_TRUE(fs::exists(staging / "updater-helper.exe"));
  EXPECT_TRUE(fs::exists(staging / "complete"));

  remove_finished_staging_folders(launcher);
  EXPECT_FALSE(fs::exists(staging));
}

}  // namespace
}  // namespace launcher_core::update
