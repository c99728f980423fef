// The launcher's self-update from outside, on Linux: two console builds of a launcher without a
// window (0.1.2 installed in a temporary installation folder, 0.1.3 offered by the local server)
// go through the check, the download, the hand-over, the helper, the health handshake and the
// clean-up as separate processes; the rollback runs with a 0.1.3 that crashes at start-up. The
// helper, and the launcher during its download, are killed at chosen points (they stop there
// and say so; the test kills them), and the next start must leave one version and no folder.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/update/staging.hpp"
#include "platform/platform.hpp"
#include "tools/devserver/server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<fs::path> staging_folders(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".launcher-update-")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// Waits until `done` holds, with a deadline that only guards against a hang.
template <typename Condition>
bool wait_until(Condition done, std::chrono::seconds cap = 120s) {
  const auto deadline = std::chrono::steady_clock::now() + cap;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

bool wait_for_file(const fs::path& path) {
  return wait_until([&] {
    std::error_code error;
    return fs::exists(path, error);
  });
}

class SelfUpdateEndToEnd : public ::testing::Test {
 protected:
  SelfUpdateEndToEnd() {
    fs::remove_all(root);
    fs::create_directories(install);
    fs::copy_file(UPDATE_CONSOLE_012, launcher);
    write(install / "README.txt", "Quorvale Launcher 0.1.2\n");
    write(root / "README-0.1.3.txt", "Quorvale Launcher 0.1.3\n");
  }
  ~SelfUpdateEndToEnd() override {
    server.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  void serve(const fs::path& release_executable) {
    devserver::ServerOptions options;
    options.threads = 2;
    options.launcher_release = devserver::LauncherReleaseSource{
        release_executable, root / "README-0.1.3.txt", "0.1.3", ""};
    auto world = devserver::small_test_world();
    ASSERT_TRUE(world) << world.error();
    auto started = devserver::DevServer::start(*world, std::move(options));
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
  }

  // Starts the installed launcher with the test's environment.
  platform::DetachedProcess start_launcher(std::vector<std::string> extra_environment = {}) {
    std::vector<std::string> arguments = {"LAUNCHER_TEST_SERVER_URL=" + server->base_url(),
                                          "LAUNCHER_TEST_RUN_LOG=" + (root / "runs.log").string(),
                                          "LAUNCHER_DIALOG_LOG=" + (root / "dialogs.log").string()};
    arguments.insert(arguments.end(), extra_environment.begin(), extra_environment.end());
    arguments.push_back(launcher.string());
    auto process = platform::start_detached(platform::Command{"/usr/bin/env", arguments, install});
    if (!process) throw std::runtime_error("cannot start the launcher");
    return std::move(*process);
  }

  // Starts the installed launcher with the test's environment; its exit code.
  std::uint32_t run_launcher(std::vector<std::string> extra_environment = {}) {
    auto process = start_launcher(std::move(extra_environment));
    auto code = process.wait_for(120s);
    if (!code || !*code) throw std::runtime_error("the launcher did not end");
    return **code;
  }

  // The environment that stops a process of the update at `point`.
  std::vector<std::string> stop_at(const std::string& point) const {
    return {"LAUNCHER_TEST_STOP_AT=" + point, "LAUNCHER_TEST_STOP_FILE=" + stop_file().string()};
  }
  fs::path stop_file() const { return root / "stopped"; }

  // Kills the process that stopped at its point, once it has; its id.
  pid_t kill_stopped() {
    if (!wait_for_file(stop_file())) throw std::runtime_error("nothing stopped");
    std::string text = read(stop_file());
    for (int i = 0; i < 6000 && text.find('\n') == std::string::npos; ++i) {
      std::this_thread::sleep_for(20ms);
      text = read(stop_file());
    }
    const auto pid = static_cast<pid_t>(std::stol(text));
    auto handle = platform::ProcessWaitHandle::open(static_cast<std::uint32_t>(pid));
    if (!handle) throw std::runtime_error("the stopped process is gone");
    ::kill(pid, SIGKILL);
    auto ended = handle->wait_for_exit(120s);
    if (!ended || !*ended) throw std::runtime_error("the stopped process did not end");
    return pid;
  }

  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::istringstream in(read(root / "runs.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::size_t checks() const {
    std::size_t count = 0;
    for (const auto& request : server->requests()) count += request.path == "/api/launcher-update";
    return count;
  }

  static fs::path test_root() {
    return fs::temp_directory_path() /
           ("self-update-e2e-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  fs::path root = test_root();
  fs::path install = root / "install";
  fs::path launcher = install / "QuorvaleLauncher";
  std::unique_ptr<devserver::DevServer> server;
};

TEST_F(SelfUpdateEndToEnd, InstallsTheNewVersionAndTheNextStartCleansUp) {
  serve(UPDATE_CONSOLE_013);
  ASSERT_EQ(run_launcher(), 0u);
  const auto folders = staging_folders(install);
  ASSERT_EQ(folders.size(), 1u);
  const fs::path staging = folders.front();
  ASSERT_TRUE(wait_for_file(staging / "complete"));
  EXPECT_EQ(read(staging / "complete"), "installed");
  EXPECT_EQ(read(staging / "healthy"), "ok");
  EXPECT_EQ(read(launcher), read(UPDATE_CONSOLE_013));
  EXPECT_EQ(read(install / "README.txt"), "Quorvale Launcher 0.1.3\n");
  EXPECT_EQ(read(staging / "previous/QuorvaleLauncher.exe"), read(UPDATE_CONSOLE_012));
  EXPECT_EQ(read(staging / "previous/README.txt"), "Quorvale Launcher 0.1.2\n");
  EXPECT_FALSE(fs::exists(root / "dialogs.log"));
  const auto started = runs();
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[0], "0.1.2");
  EXPECT_EQ(started[1], "0.1.2 --launcher-apply-update " + (staging / "plan.json").string());
  EXPECT_EQ(started[2], "0.1.3 --launcher-update-health " + staging.string());
  // The new version checked too, and was offered nothing newer.
  EXPECT_EQ(checks(), 2u);
  const auto requests = server->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().query, "platform=linux-x64");
  EXPECT_EQ(requests.front().user_agent,
            "QuorvaleLauncher/" + std::string(LAUNCHER_VERSION_OF_BUILD));

  // The next start removes the finished staging folder, once the helper has ended (while the
  // new version runs, no second launcher starts).
  ASSERT_TRUE(wait_until([&] {
    auto alone = launcher_core::update::take_unheld_staging_folder(staging);
    return alone && *alone;
  }));
  ASSERT_EQ(run_launcher(), 0u);
  EXPECT_TRUE(staging_folders(install).empty());
  EXPECT_EQ(runs().back(), "0.1.3");
}

TEST_F(SelfUpdateEndToEnd, ANewVersionThatCrashesIsRolledBackAndThePreviousOneRestarted) {
  serve(UPDATE_CONSOLE_013);
  ASSERT_EQ(run_launcher({"LAUNCHER_TEST_FAIL_HEALTH=1"}), 0u);
  const auto folders = staging_folders(install);
  ASSERT_EQ(folders.size(), 1u);
  const fs::path staging = folders.front();
  ASSERT_TRUE(wait_for_file(staging / "complete"));
  EXPECT_EQ(read(staging / "complete"), "rolled-back");
  EXPECT_EQ(read(launcher), read(UPDATE_CONSOLE_012));
  EXPECT_EQ(read(install / "README.txt"), "Quorvale Launcher 0.1.2\n");
  EXPECT_EQ(read(root / "dialogs.log"),
            "{\"title\":\"Обновление лаунчера\",\"text\":\"Обновление не установлено. Запущена "
            "прежняя версия.\\nNew launcher exited during startup\"}\n");
  const auto started = runs();
  ASSERT_EQ(started.size(), 4u);
  EXPECT_EQ(started[2], "0.1.3 --launcher-update-health " + staging.string());
  EXPECT_EQ(started[3], "0.1.2 --launcher-update-rollback");
  // The restarted previous version made no check.
  EXPECT_EQ(checks(), 1u);
}

TEST_F(SelfUpdateEndToEnd, AReleaseOfAnotherVersionIsNotInstalled) {
  // The offer says 0.1.3, the archive holds a 0.1.2 build: the hand-over refuses it.
  serve(UPDATE_CONSOLE_012);
  EXPECT_EQ(run_launcher(), 13u);
  EXPECT_TRUE(staging_folders(install).empty());
  EXPECT_EQ(read(launcher), read(UPDATE_CONSOLE_012));
  EXPECT_EQ(runs(), std::vector<std::string>{"0.1.2"});
}

TEST_F(SelfUpdateEndToEnd, AHelperThatRefusesItsPlanEndsAtOnce) {
  // An installed README.txt that is a link: the helper refuses its plan, shows why (here in the
  // dialog log, so it returns at once) and exits before it is ready.
  serve(UPDATE_CONSOLE_013);
  fs::remove(install / "README.txt");
  fs::create_directory(root / "readme-target");
  write(root / "readme-target/README.txt", "elsewhere\n");
  fs::create_symlink(root / "readme-target/README.txt", install / "README.txt");
  EXPECT_EQ(run_launcher(), 13u);
  EXPECT_TRUE(staging_folders(install).empty());
  EXPECT_EQ(read(root / "dialogs.log"),
            "{\"title\":\"Обновление лаунчера\",\"text\":\"Не удалось обновить лаунчер: Update "
            "target must be a regular file\"}\n");
  EXPECT_EQ(read(launcher), read(UPDATE_CONSOLE_012));
}

// ---------------------------------------------------------------------------------------------
// Kills

struct KillCase {
  const char* name;
  std::string point;         // where the helper stops
  bool new_version_crashes;  // the new version exits before it confirms its start
  bool confirmed;            // the new version confirmed before the kill
  // What the kill leaves, before the next start.
  std::string readme_left;
  std::string executable_left;  // "0.1.2" or "0.1.3"
  // After the next start.
  std::string version_kept;
  bool previous_restarted;  // the next start (0.1.3) put 0.1.2 back and started it
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

class SelfUpdateKills : public SelfUpdateEndToEnd,
                        public ::testing::WithParamInterface<KillCase> {};

TEST_P(SelfUpdateKills, TheNextStartLeavesOneVersionAndNoFolder) {
  const KillCase& c = GetParam();
  serve(UPDATE_CONSOLE_013);
  auto environment = stop_at(c.point);
  if (c.new_version_crashes) environment.push_back("LAUNCHER_TEST_FAIL_HEALTH=1");
  ASSERT_EQ(run_launcher(environment), 0u);
  kill_stopped();
  const auto folders = staging_folders(install);
  ASSERT_EQ(folders.size(), 1u);
  const fs::path staging = folders.front();
  // The new version, started by the helper, runs on by itself; it has confirmed or it never will.
  if (c.confirmed) {
    ASSERT_TRUE(wait_for_file(staging / "healthy"));
  }
  const auto binary = [](const std::string& version) {
    return read(version == "0.1.2" ? UPDATE_CONSOLE_012 : UPDATE_CONSOLE_013);
  };
  ASSERT_FALSE(fs::exists(staging / "complete"));
  ASSERT_EQ(read(install / "README.txt"), "Quorvale Launcher " + c.readme_left + "\n");
  ASSERT_EQ(read(launcher), binary(c.executable_left));

  // A player's start; the server offers nothing any more.
  auto switches = server->launcher_update();
  switches.offer = false;
  server->set_launcher_update(switches);
  ASSERT_EQ(run_launcher(), 0u);
  if (c.previous_restarted) {
    // The restored 0.1.2 runs as after a rollback, and removes the folder.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(staging); }));
    EXPECT_EQ(runs().back(), "0.1.2 --launcher-update-rollback");
  }
  EXPECT_TRUE(staging_folders(install).empty());
  EXPECT_EQ(read(launcher), binary(c.version_kept));
  EXPECT_EQ(read(install / "README.txt"), "Quorvale Launcher " + c.version_kept + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    AtEachStepOfTheHelper, SelfUpdateKills,
    ::testing::Values(KillCase{"LauncherExited", "launcher-exited", false, false, "0.1.2", "0.1.2",
                               "0.1.2", false},
                      KillCase{"BackupMade", "backup-made", false, false, "0.1.2", "0.1.2", "0.1.2",
                               false},
                      KillCase{"BetweenTheRenames", "readme-replaced", false, false, "0.1.3",
                               "0.1.2", "0.1.2", false},
                      KillCase{"AfterTheRenames", "executable-replaced", false, false, "0.1.3",
                               "0.1.3", "0.1.2", true},
                      KillCase{"InTheHealthWaitOfACrashingVersion", "new-launcher-started", true,
                               false, "0.1.3", "0.1.3", "0.1.2", true},
                      KillCase{"InTheHealthWaitOfAConfirmedVersion", "new-launcher-started", false,
                               true, "0.1.3", "0.1.3", "0.1.3", false},
                      KillCase{"AfterTheConfirmation", "confirmed", false, true, "0.1.3", "0.1.3",
                               "0.1.3", false}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

TEST_F(SelfUpdateEndToEnd, ALauncherKilledDuringTheDownloadLeavesAFolderTheNextStartRemoves) {
  serve(UPDATE_CONSOLE_013);
  // The archive's body stops after its first bytes, and the launcher stops once it receives it.
  devserver::FaultRule stall;
  stall.path = "/download/";
  stall.prefix = true;
  stall.action = devserver::FaultAction::Stall;
  stall.stall_after = 1000;
  devserver::Faults faults;
  faults.rules.push_back(stall);
  server->set_faults(faults);
  auto downloading = start_launcher(stop_at("downloading"));
  EXPECT_EQ(static_cast<std::uint32_t>(kill_stopped()), downloading.id());
  ASSERT_TRUE(downloading.wait_for(120s));
  const auto folders = staging_folders(install);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(fs::exists(folders.front() / "release.zip"));
  EXPECT_FALSE(fs::exists(folders.front() / "plan.json"));

  server->set_faults({});
  auto switches = server->launcher_update();
  switches.offer = false;
  server->set_launcher_update(switches);
  ASSERT_EQ(run_launcher(), 0u);
  EXPECT_TRUE(staging_folders(install).empty());
  EXPECT_EQ(read(launcher), read(UPDATE_CONSOLE_012));
}

}  // namespace
