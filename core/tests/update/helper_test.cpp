// The update helper in this process, against fake launchers (shell scripts) and short limits:
// the old launcher is a running script that exits once "helper-ready" appears, the new one
// confirms its start, crashes, or never answers.
#include "core/update/helper.hpp"

#include <gtest/gtest.h>

#include "core/tests/update/self_update_fixture.hpp"
#include "platform/platform.hpp"

namespace launcher_core::update {
namespace {

using namespace std::chrono_literals;
using namespace launcher_core::update::testing;
using launcher_core::testing::ScratchDir;

// What the new launcher does when the helper starts it.
enum class NewLauncher { ConfirmsAndRuns, ConfirmsAndQuits, Crashes, NeverConfirms };

// The two texts differ, so reading the installed README tells which version is in place after a
// run.
const std::string kOldReadme = "old readme\n";
const std::string kNewReadme = "new readme\n";

// Each test starts from a setup that would update successfully: an old launcher and readme in
// `install`, and new ones staged in `folder/new`. A test then changes one thing, calls plan(),
// writes the result and calls run(). Changes to scripts or readmes belong before plan(), because
// it hashes the files as they are at that moment; a later change is seen as a file altered during
// the update.
class UpdateHelperTest : public ::testing::Test {
 protected:
  UpdateHelperTest() {
    fs::create_directories(folder / "new");
    // Just a path: the fixture creates no file there, since the helper code runs inside the test
    // process. For the same reason the helper's own process id below is that of the test.
    context.own_executable = folder / "updater-helper.exe";
    context.own_pid = static_cast<std::uint32_t>(::getpid());
    context.show_dialog = dialogs.show();
    context.files = &files;
    // The deadline is long so that a slow machine does not turn a success test into a rollback; a
    // test that wants the deadline to pass shortens it itself.
    context.settings.health_deadline = 60s;
    context.settings.health_poll = 50ms;
    context.os = OperatingSystem::Linux;
    write_old_launcher();
    write_text(install / "README.txt", kOldReadme);
    write_new_launcher(NewLauncher::ConfirmsAndRuns);
    write_text(folder / "new/README.txt", kNewReadme);
  }

  ~UpdateHelperTest() override {
    // A restarted previous launcher records its start; let it finish before the folder goes.
    if (complete() == "rolled-back") wait_for_file(install / "restarted");
    // The scripts may still be sleeping or waiting, and a pid file is missing if its script never
    // got that far. The error_code form of exists() keeps the destructor from throwing.
    for (const char* name : {"new-pid", "old-pid"}) {
      std::error_code error;
      if (fs::exists(folder / name, error)) kill_process(read_pid(folder / name));
    }
    // Needed where the helper stops before writing "helper-ready": the old launcher would
    // otherwise stay in its waiting loop after the test.
    if (parent_) (void)parent_->terminate();
  }

  // The old launcher: as the running parent it waits for "helper-ready" (then runs `on_exit`
  // and ends); restarted after a rollback it records its arguments.
  void write_old_launcher(const std::string& on_exit = "") {
    // The rollback branch comes first, so a restarted launcher records its arguments and ends
    // without touching "old-pid" or waiting. `on_exit` runs after "helper-ready" is seen; if it
    // uses `exec`, as in "exec sleep 60", the shell is replaced, the final exit is not reached,
    // and the pid in "old-pid" still names the running process.
    write_script(target, "if [ \"$1\" = --launcher-update-rollback ]; then echo \"$@\" > " +
                             quoted(install / "restarted") + "; exit 0; fi\n" + "echo $$ > " +
                             quoted(folder / "old-pid") + "\n" + "while [ ! -e " +
                             quoted(folder / "helper-ready") + " ]; do sleep 0.02; done\n" +
                             on_exit + "\nexit 0\n");
  }

  // Must run before plan(), which hashes the staged script; otherwise the helper refuses the
  // staged file as changed and the chosen behaviour is never tried.
  void write_new_launcher(NewLauncher behaviour) {
    // The helper passes the health switch as $1 and its folder as $2, so the script needs no
    // built-in path. It records its pid before doing anything else, which lets tests and the
    // destructor find it even when it never confirms.
    std::string body = "echo $$ > \"$2/new-pid\"\necho \"$@\" > \"$2/new-args\"\n";
    switch (behaviour) {
      case NewLauncher::ConfirmsAndRuns:
        // `exec` makes sleep take over the shell's pid, so killing the process named in "new-pid"
        // ends the sleep itself and leaves no child behind.
        body += "printf ok > \"$2/healthy\"\nexec sleep 60\n";
        break;
      case NewLauncher::ConfirmsAndQuits:
        body += "printf ok > \"$2/healthy\"\nexit 0\n";
        break;
      case NewLauncher::Crashes:
        body += "exit 3\n";
        break;
      case NewLauncher::NeverConfirms:
        body += "exec sleep 60\n";
        break;
    }
    write_script(folder / "new/QuorvaleLauncher.exe", body);
  }

  // The plan as the hand-over writes it, for the files as they are now; the parent is a
  // running old launcher.
  Plan plan() {
    Plan p;
    p.target = target;
    p.working_directory = install;
    // Starts the old launcher on the first call, so it is already waiting for "helper-ready" when
    // the hashes below are taken.
    p.parent_pid = start_parent();
    p.original_sha256 = sha256_hex(read_text(target));
    // Without an installed readme the hash stays empty, which is how the plan says that there is
    // nothing to back up and that a rollback has to remove the added file.
    if (fs::exists(install / "README.txt")) {
      p.original_readme_sha256 = sha256_hex(read_text(install / "README.txt"));
    }
    p.executable_sha256 = sha256_hex(read_text(folder / "new/QuorvaleLauncher.exe"));
    p.readme_sha256 = sha256_hex(read_text(folder / "new/README.txt"));
    return p;
  }

  std::uint32_t start_parent() {
    // One parent per test: later calls return the same id, so a plan built again still names the
    // process that the destructor will end.
    if (!parent_) {
      auto started = platform::start_detached(platform::Command{target, {"parent"}, install});
      // An exception, because the fatal gtest assertions work only in functions returning void.
      if (!started) throw std::runtime_error("cannot start the fake launcher");
      parent_.emplace(std::move(*started));
    }
    return parent_->id();
  }

  // Dereferences the serialized text unchecked, so the plan must be one that can be serialized,
  // even if the helper is meant to refuse it.
  void write_plan(const Plan& p) { write_text(folder / "plan.json", *serialize_update_plan(p)); }

  // The result has three outcomes: an error, an empty optional for a normal launcher start, or an
  // exit code. Comparing `*result` with a number therefore also fails if the helper took the call
  // for a normal start.
  std::expected<std::optional<int>, IoError> run() {
    const fs::path plan_path = plan_argument.empty() ? folder / "plan.json" : plan_argument;
    const std::vector<std::string> arguments = {"--launcher-apply-update", plan_path.string()};
    return run_update_helper(arguments, context);
  }

  // "(none)" stands for a missing status file, so tests can compare one string whether or not the
  // helper wrote a status. The destructor calls this too, hence the exists() form that does not
  // throw.
  std::string complete() const {
    std::error_code error;
    return fs::exists(folder / "complete", error) ? read_text(folder / "complete") : "(none)";
  }

  // Checks the title of each box on the way, so a test comparing the texts covers the titles as
  // well.
  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const auto& [title, text] : dialogs.boxes()) {
      EXPECT_EQ(title, "Обновление лаунчера");
      result.push_back(text);
    }
    return result;
  }

  // Members are initialized in this order: the paths are built from `scratch`, so it has to come
  // first. Destruction runs backwards, so `context`, which points to `files` and uses `dialogs`,
  // goes before them, and the scratch folder goes last.
  ScratchDir scratch;
  fs::path install = scratch / "install";
  // Lies directly inside the installation and carries a suffix after ".launcher-update-"; the
  // helper refuses the same folder without that suffix.
  fs::path folder = install / ".launcher-update-abc123";
  fs::path target = install / "QuorvaleLauncher.exe";
  FaultyFiles files;
  Dialogs dialogs;
  HelperContext context;
  fs::path plan_argument;  // the plan path given to the helper; empty: the staging folder's
  std::optional<platform::DetachedProcess> parent_;
};

TEST_F(UpdateHelperTest, InstallsWithABackupAndEndsOnceTheNewLauncherConfirms) {
  // Both scripts are read before the run, because the update moves or replaces the files they are
  // compared with.
  const std::string old_launcher = read_text(target);
  const std::string new_launcher = read_text(folder / "new/QuorvaleLauncher.exe");
  // At every step the folder is held: a launcher starting meanwhile leaves it alone.
  std::vector<std::string> steps;
  context.after_step = [&](HelperStep step) {
    // Runs inside the helper, between its steps. A step counts as held only if the attempt to take
    // the folder succeeded as a call and yielded nothing; an error is recorded as "NOT HELD" too.
    auto alone = take_unheld_staging_folder(folder);
    steps.push_back(std::string(helper_step_name(step)) +
                    (alone && !*alone ? " (held)" : " (NOT HELD)"));
  };
  write_plan(plan());
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, 0);
  // The order matters as well as the set: the backup exists before the first replacement, and the
  // readme is replaced before the executable, so a failed executable rename has a readme to put
  // back.
  EXPECT_EQ(steps, (std::vector<std::string>{"launcher-exited (held)", "backup-made (held)",
                                             "readme-replaced (held)", "executable-replaced (held)",
                                             "new-launcher-started (held)", "confirmed (held)"}));
  EXPECT_TRUE(texts().empty());
  EXPECT_EQ(read_text(folder / "helper-ready"), "ok");
  EXPECT_EQ(read_text(target), new_launcher);
  EXPECT_EQ(read_text(install / "README.txt"), kNewReadme);
  EXPECT_EQ(read_text(folder / "previous/QuorvaleLauncher.exe"), old_launcher);
  EXPECT_EQ(read_text(folder / "previous/README.txt"), kOldReadme);
  EXPECT_EQ(complete(), "installed");
  // Started in the plan's folder with the health switch and the helper folder.
  EXPECT_EQ(read_text(folder / "new-args"), "--launcher-update-health " + folder.string() + "\n");
  EXPECT_FALSE(process_gone(read_pid(folder / "new-pid")));  // still running, on its own
  // The helper waited for the old launcher's end.
  auto old_ended = parent_->try_wait();
  // The first check is that the query itself worked, the second that it returned an exit result,
  // which a process still running would not have.
  ASSERT_TRUE(old_ended);
  EXPECT_TRUE(old_ended->has_value());
}

// A launcher that confirmed and quit before the helper looked again is a healthy one.
TEST_F(UpdateHelperTest, ALauncherThatConfirmedAndQuitIsInstalled) {
  write_new_launcher(NewLauncher::ConfirmsAndQuits);
  context.settings.health_poll = 10s;  // the helper looks again only when the launcher ends
  write_plan(plan());
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, 0);
  EXPECT_EQ(complete(), "installed");
  EXPECT_TRUE(texts().empty());
}

TEST_F(UpdateHelperTest, ACrashingNewLauncherIsRolledBackAndTheOldOneRestarted) {
  const std::string old_launcher = read_text(target);
  write_new_launcher(NewLauncher::Crashes);
  write_plan(plan());
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  // A completed rollback gives exit code 0, although the update was not installed; 1 is left for
  // runs that end without a working install or restored files being recorded.
  EXPECT_EQ(*result, 0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"Обновление не установлено. Запущена прежняя "
                                               "версия.\nNew launcher exited during startup"}));
  EXPECT_EQ(read_text(target), old_launcher);
  EXPECT_EQ(read_text(install / "README.txt"), kOldReadme);
  EXPECT_EQ(complete(), "rolled-back");
  // The old launcher is restarted as a separate process, so run() can return before its script has
  // written the file.
  ASSERT_TRUE(wait_for_file(install / "restarted"));
  EXPECT_EQ(read_text(install / "restarted"), "--launcher-update-rollback\n");
  // The backup stays until a later start removes the folder.
  EXPECT_EQ(read_text(folder / "previous/QuorvaleLauncher.exe"), old_launcher);
}

TEST_F(UpdateHelperTest, ASilentNewLauncherIsTerminatedAtTheDeadlineAndRolledBack) {
  write_new_launcher(NewLauncher::NeverConfirms);
  // With the fixture's 50 ms poll this leaves room for about ten looks at the missing confirmation
  // before the helper gives up.
  context.settings.health_deadline = 500ms;
  write_plan(plan());
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, 0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"Обновление не установлено. Запущена прежняя "
                                               "версия.\nNew launcher did not confirm startup"}));
  const pid_t silent = read_pid(folder / "new-pid");
  // Rules out an unusable pid first; otherwise the check that the process is gone could pass
  // without looking at the new launcher.
  ASSERT_GT(silent, 0);
  EXPECT_TRUE(process_gone(silent));
  EXPECT_EQ(complete(), "rolled-back");
}

TEST_F(UpdateHelperTest, WithoutAnInstalledReadmeTheInstallAddsOneAndTheRollbackRemovesIt) {
  fs::remove(install / "README.txt");
  write_new_launcher(NewLauncher::Crashes);
  Plan p = plan();
  // Makes sure the plan really describes an installation without a readme; with a hash here the
  // test would cover the ordinary rollback instead.
  ASSERT_FALSE(p.original_readme_sha256);
  write_plan(p);
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, 0);
  EXPECT_FALSE(fs::exists(install / "README.txt"));
  EXPECT_FALSE(fs::exists(folder / "previous/README.txt"));
  EXPECT_EQ(complete(), "rolled-back");
}

TEST_F(UpdateHelperTest, WithoutAnInstalledReadmeASuccessfulInstallAddsOne) {
  fs::remove(install / "README.txt");
  write_plan(plan());
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, 0);
  EXPECT_EQ(read_text(install / "README.txt"), kNewReadme);
  EXPECT_FALSE(fs::exists(folder / "previous/README.txt"));
  EXPECT_EQ(complete(), "installed");
}

TEST_F(UpdateHelperTest, AFailedRollbackRenameKeepsTheBackupAndNamesIt) {
  const std::string old_launcher = read_text(target);
  write_new_launcher(NewLauncher::Crashes);
  // Fails just the rename that puts the old launcher back. Its source is "restore.exe" and not the
  // file in "previous", which is why the backup is still whole after the failure.
  files.fail(FaultyFiles::Call::Replace, [&](const fs::path& from, const fs::path& to) {
    return from == folder / "restore.exe" && to == target;
  });
  write_plan(plan());
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, 1);
  const std::string expected =
      "Не удалось обновить лаунчер: New launcher exited during startup; "
      "восстановление: " +
      FaultyFiles::injected().message() + "; резервная копия: " + (folder / "previous").string();
  EXPECT_EQ(texts(), std::vector<std::string>{expected});
  EXPECT_EQ(read_text(folder / "previous/QuorvaleLauncher.exe"), old_launcher);
  // The crashing new launcher is still in place, since the failed rename was the one that would
  // have replaced it.
  EXPECT_NE(read_text(target), old_launcher);
  // Neither the old nor the new files are verified: the folder stays, no launcher restarted.
  EXPECT_EQ(complete(), "(none)");
  EXPECT_FALSE(fs::exists(install / "restarted"));
}

TEST_F(UpdateHelperTest, AFailedExecutableRenamePutsTheReadmeBack) {
  files.fail(FaultyFiles::Call::Replace, [&](const fs::path& from, const fs::path&) {
    return from == folder / "new/QuorvaleLauncher.exe";
  });
  const std::string old_launcher = read_text(target);
  write_plan(plan());
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, 0);
  // The readme had already been replaced when the executable rename failed, so the old text here
  // shows that the earlier step was undone.
  EXPECT_EQ(read_text(install / "README.txt"), kOldReadme);
  EXPECT_EQ(read_text(target), old_launcher);
  // Stops the test if there is no box, as the next check indexes the first one.
  ASSERT_EQ(texts().size(), 1u);
  EXPECT_EQ(texts()[0], "Обновление не установлено. Запущена прежняя версия.\n" +
                            FaultyFiles::injected().message());
  EXPECT_EQ(complete(), "rolled-back");
}

TEST_F(UpdateHelperTest, AStatusThatCannotBeWrittenAfterAConfirmedInstallIsReported) {
  // Limited to the status file, so the backup, the replacements and "helper-ready" are written
  // normally and the failure comes after the new launcher has confirmed.
  files.fail(FaultyFiles::Call::Write,
             [&](const fs::path& path, const fs::path&) { return path == folder / "complete"; });
  const std::string new_launcher = read_text(folder / "new/QuorvaleLauncher.exe");
  write_plan(plan());
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, 1);
  EXPECT_EQ(texts(), std::vector<std::string>{"Не удалось обновить лаунчер: " +
                                              FaultyFiles::injected().message()});
  // The confirmed new version stays installed.
  EXPECT_EQ(read_text(folder / "healthy"), "ok");
  EXPECT_EQ(read_text(target), new_launcher);
  EXPECT_EQ(read_text(install / "README.txt"), kNewReadme);
  EXPECT_EQ(complete(), "(none)");
}

TEST_F(UpdateHelperTest, ALauncherThatDoesNotExitLeavesEverythingAndMarksTheFolderFailed) {
  // Kept short because this test waits the whole time out; the old launcher sleeps for 60 s.
  context.settings.parent_exit_wait = 300ms;
  // The old launcher goes on running after "helper-ready".
  write_old_launcher("exec sleep 60");
  const std::string old_launcher = read_text(target);
  write_plan(plan());
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, 1);
  EXPECT_EQ(texts(), (std::vector<std::string>{"Не удалось обновить лаунчер: Launcher did not "
                                               "exit; installed files were left unchanged"}));
  EXPECT_EQ(read_text(target), old_launcher);
  EXPECT_EQ(read_text(folder / "helper-ready"), "ok");
  // A later start may remove the folder.
  EXPECT_EQ(complete(), "failed");
}

TEST_F(UpdateHelperTest, AnInstalledLauncherChangedMeanwhileIsLeftAlone) {
  // The old launcher changes its own file before it exits.
  write_old_launcher("echo changed >> " + quoted(target));
  // The hash is taken while the old launcher is still waiting. Once the helper writes
  // "helper-ready", the script appends a line to its own file and exits, so the file no longer
  // matches the plan when the helper compares it.
  write_plan(plan());
  auto result = run();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, 1);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "Не удалось обновить лаунчер: Installed launcher changed during update"}));
  // No backup folder means that the comparison comes before the first change to the installation.
  EXPECT_FALSE(fs::exists(folder / "previous"));
  EXPECT_EQ(read_text(install / "README.txt"), kOldReadme);
  EXPECT_FALSE(fs::exists(install / "restarted"));
  EXPECT_EQ(complete(), "(none)");
}

TEST_F(UpdateHelperTest, ArgumentsDecideTheMode) {
  // True for a successful result with an empty optional: the arguments are not for the helper and
  // the program should go on as a launcher.
  const auto normal_start = [&](std::vector<std::string> arguments) {
    auto result = run_update_helper(arguments, context);
    return result.has_value() && !result->has_value();
  };
  EXPECT_TRUE(normal_start({}));
  EXPECT_TRUE(normal_start({"--launcher-update-rollback"}));
  // Only as the first argument.
  EXPECT_TRUE(normal_start({"--x", "--launcher-apply-update", "p"}));
  // The switch takes exactly one path, so none and two are both errors. They come back as an error
  // result and not in a message box, as the check after the loop confirms.
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--launcher-apply-update"},
        std::vector<std::string>{"--launcher-apply-update", "a/plan.json", "b/plan.json"}}) {
    auto result = run_update_helper(wrong, context);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Invalid update helper arguments");
  }
  EXPECT_TRUE(texts().empty());
}

// Failures before "helper-ready": a message box, exit code 1, nothing touched, no status.
TEST_F(UpdateHelperTest, PlansAndPlacesTheHelperRefuses) {
  // One plan and one waiting parent serve the whole table. This works because each refusal comes
  // before "helper-ready", so the old launcher is never told to exit.
  const Plan good = plan();
  const std::string old_launcher = read_text(target);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string text;
  };
  // `change` is captured by value because the returned function runs long after this call has
  // ended. Each use edits a fresh copy, so `good` stays valid for the later cases.
  auto with_plan = [&](auto change) {
    return [&, change] {
      Plan p = good;
      change(p);
      write_plan(p);
    };
  };
  // The cases share one folder and build on each other: several begin by undoing what the one
  // before did. Moving or removing a case means moving its clean-up too, or the next case may be
  // refused for the wrong reason.
  const std::vector<Case> cases = {
      {"a helper under another name",
       [&] {
         write_plan(good);
         // Differs from the expected name in letter case alone, so the name comparison has to be
         // exact.
         context.own_executable = folder / "Updater-Helper.exe";
       },
       "Update helper must run from its own staging directory"},
      {"a plan elsewhere",
       [&] {
         context.own_executable = folder / "updater-helper.exe";
         // Copies the valid plan written by the previous case, so the location is the only thing
         // wrong with it.
         write_text(install / "plan.json", read_text(folder / "plan.json"));
         plan_argument = install / "plan.json";
       },
       "Update helper must run from its own staging directory"},
      {"a plan of 16,385 bytes",
       [&] {
         plan_argument.clear();
         std::string text = *serialize_update_plan(good);
         // Trailing spaces are legal in JSON, so size is the only fault: one byte above the 16,384
         // accepted by APlanOfTheLargestSizeIsRead. The text must be shorter than the limit, or
         // the unsigned subtraction would wrap.
         write_text(folder / "plan.json", text + std::string(16385 - text.size(), ' '));
       },
       "Invalid update plan"},
      {"a plan without a key", [&] { write_text(folder / "plan.json", R"({"target":"x"})"); },
       "missing field `"},
      {"parent 0", with_plan([](Plan& p) { p.parent_pid = 0; }),
       "Invalid update target or parent process"},
      {"parent is the helper itself",
       with_plan([](Plan& p) { p.parent_pid = static_cast<std::uint32_t>(::getpid()); }),
       "Invalid update target or parent process"},
      {"a relative target", with_plan([](Plan& p) { p.target = "QuorvaleLauncher.exe"; }),
       "Invalid update target or parent process"},
      {"a target in another folder",
       with_plan([&](Plan& p) { p.target = scratch / "QuorvaleLauncher.exe"; }),
       "Invalid update target or parent process"},
      {"a target that cannot run",
       [&] {
         // Replaces the plan of the previous case, whose target was in another folder, so that the
         // missing execute permission is what gets refused.
         write_plan(good);
         fs::permissions(target, fs::perms(0644), fs::perm_options::replace);
       },
       "Invalid update target or parent process"},
      {"a target that is a link",
       [&] {
         fs::permissions(target, fs::perms(0755), fs::perm_options::replace);
         // The link leads to the genuine launcher, so its content and permissions would pass if
         // followed; the refusal is for being a link.
         fs::rename(target, install / "real.exe");
         fs::create_symlink(install / "real.exe", target);
         write_plan(good);
       },
       "Update target must be a regular file"},
      {"a readme that is a link",
       [&] {
         // remove() deletes the link and not the file it points to, so the real launcher can then
         // be moved back to its place.
         fs::remove(target);
         fs::rename(install / "real.exe", target);
         fs::rename(install / "README.txt", install / "real.txt");
         fs::create_symlink(install / "real.txt", install / "README.txt");
         write_plan(good);
       },
       "Update target must be a regular file"},
      {"a staged file changed",
       [&] {
         fs::remove(install / "README.txt");
         fs::rename(install / "real.txt", install / "README.txt");
         write_text(folder / "new/README.txt", "tampered");
         write_plan(good);
       },
       "Staged update has changed since verification"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Boxes add up over the cases, so the count is compared with the one before: exactly one new
    // box, which makes the last text the one for this case.
    const std::size_t before = dialogs.boxes().size();
    c.arrange();
    auto result = run();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, 1);
    ASSERT_EQ(dialogs.boxes().size(), before + 1);
    // Compares the beginning only, so the case with a missing key passes whichever field the
    // message goes on to name.
    EXPECT_TRUE(texts().back().starts_with("Не удалось обновить лаунчер: " + c.text))
        << texts().back();
    EXPECT_FALSE(fs::exists(folder / "helper-ready"));
    EXPECT_EQ(complete(), "(none)");
  }
  // The last two cases have put the real files back in place of the links, so these reads see the
  // original files.
  EXPECT_EQ(read_text(target), old_launcher);
  EXPECT_EQ(read_text(install / "README.txt"), kOldReadme);
}

TEST_F(UpdateHelperTest, APlanOfTheLargestSizeIsRead) {
  const std::string text = *serialize_update_plan(plan());
  // Pads to exactly 16,384 bytes, the largest accepted size; the refusal table covers one byte
  // more.
  write_text(folder / "plan.json", text + std::string(16384 - text.size(), ' '));
  auto read = validate_update_plan(folder / "plan.json");
  EXPECT_TRUE(read) << read.error().message();
}

TEST_F(UpdateHelperTest, AMisplacedStagingFolderIsRefused) {
  const fs::path misnamed = install / ".launcher-update";
  // The name loses its suffix while the folder stays inside the installation. The old launcher's
  // script still holds the earlier path, so it would not see a "helper-ready" written here and is
  // ended through its process handle in the destructor.
  fs::rename(folder, misnamed);
  // plan(), run() and the destructor all build their paths from this member, so it has to follow
  // the rename.
  folder = misnamed;
  context.own_executable = folder / "updater-helper.exe";
  write_plan(plan());
  auto result = run();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 1);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "Не удалось обновить лаунчер: Update staging is outside the installation "
                         "directory"}));
}

// Calls the check directly with each system's rules, so the Windows ones are tested without
// Windows. For Windows the name decides, ignoring letter case: ".EXE" passes with mode 0644, while
// a name without the ending fails even with 0755. For Linux the execute permission decides: 0744
// passes and 0644 fails, whatever the ending.
TEST(UpdatePlanCheck, TheWindowsTargetIsAnyExeNameAndTheLinuxOneAnyExecutable) {
  ScratchDir scratch;
  const fs::path install = scratch / "install";
  const fs::path folder = install / ".launcher-update-xyz789";
  fs::create_directories(folder / "new");
  write_text(folder / "new/QuorvaleLauncher.exe", "exe");
  write_text(folder / "new/README.txt", "readme");
  Plan plan;
  // Any non-zero id other than the helper's will do; the helper's own is given as 1 in the call
  // below. The hash of the installed launcher is left unset, as this check does not compare it.
  plan.parent_pid = 4242;
  plan.executable_sha256 = sha256_hex("exe");
  plan.readme_sha256 = sha256_hex("readme");
  struct Case {
    const char* name;
    OperatingSystem os;
    fs::perms mode;
    bool accepted;
  };
  const Case cases[] = {
      {"QuorvaleLauncher.EXE", OperatingSystem::Windows, fs::perms(0644), true},
      {"Launcher.exe", OperatingSystem::Windows, fs::perms(0644), true},
      {"QuorvaleLauncher", OperatingSystem::Windows, fs::perms(0755), false},
      {"QuorvaleLauncher.exe.bak", OperatingSystem::Windows, fs::perms(0755), false},
      {"QuorvaleLauncher", OperatingSystem::Linux, fs::perms(0755), true},
      {"QuorvaleLauncher.exe", OperatingSystem::Linux, fs::perms(0744), true},
      {"QuorvaleLauncher.exe", OperatingSystem::Linux, fs::perms(0644), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plan.target = install / c.name;
    write_text(plan.target, "launcher");
    // Set after writing, since the file must exist, and replaced as a whole so that the default
    // creation mode does not affect the outcome.
    fs::permissions(plan.target, c.mode, fs::perm_options::replace);
    auto verified = verify_update_plan(folder, plan, 1, c.os);
    EXPECT_EQ(verified.has_value(), c.accepted) << (verified ? "" : verified.error().message());
    fs::remove(plan.target);
  }
}

}  // namespace
}  // namespace launcher_core::update
