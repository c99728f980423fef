// The launcher's self-update from outside, on Linux: two console builds of a launcher without a
// window (0.1.2 installed in a temporary installation folder, 0.1.3 offered by the local server)
// go through the check, the download, the hand-over, the helper, the health handshake and the
// clean-up as separate processes; the rollback runs with a 0.1.3 that crashes at start-up.

#include <gtest/gtest.h>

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

// Waits for a file, with a deadline that only guards against a hang.
bool wait_for_file(const fs::path& path, std::chrono::seconds cap = 120s) {
  const auto deadline = std::chrono::steady_clock::now() + cap;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    if (fs::exists(path, error)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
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

  // Starts the installed launcher with the test's environment; its exit code.
  std::uint32_t run_launcher(std::vector<std::string> extra_environment = {}) {
    std::vector<std::string> arguments = {"LAUNCHER_TEST_SERVER_URL=" + server->base_url(),
                                          "LAUNCHER_TEST_RUN_LOG=" + (root / "runs.log").string(),
                                          "LAUNCHER_DIALOG_LOG=" + (root / "dialogs.log").string()};
    arguments.insert(arguments.end(), extra_environment.begin(), extra_environment.end());
    arguments.push_back(launcher.string());
    auto process = platform::start_detached(platform::Command{"/usr/bin/env", arguments, install});
    if (!process) throw std::runtime_error("cannot start the launcher");
    auto code = process->wait_for(120s);
    if (!code || !*code) throw std::runtime_error("the launcher did not end");
    return **code;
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

  // The next start removes the finished staging folder.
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

}  // namespace
