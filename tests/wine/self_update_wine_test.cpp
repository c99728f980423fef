// The launcher's self-update on Windows, run under wine: two console builds of a launcher without
// a window with their version records (0.1.2 installed in a temporary installation folder, 0.1.3
// offered from a release folder) go through the hand-over, the helper, the health handshake and
// the rollback as separate processes: CreateProcessW, the wait for the old launcher's exit,
// MoveFileExW over the installed files, exit codes. The installation and the release lie in folders
// named in Cyrillic, as a player's may be: every path goes from one program to the next as UTF-16,
// whatever the system's code page.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/text.hpp"
#include "core/update/staging.hpp"
#include "platform/platform.hpp"
#include "platform/system.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace launcher_core::update;

// The path as the programs print it: UTF-8.
std::string utf8(const fs::path& path) { return launcher_core::path_to_utf8(path).value(); }

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The test programs lie beside this one.
fs::path beside_tests(const char* name) {
  auto own = platform::current_executable_path();
  if (!own) throw std::runtime_error("cannot find the test program's folder");
  return own->parent_path() / name;
}

void set_variable(const wchar_t* name, const std::wstring& value) {
  ::SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

std::vector<fs::path> staging_folders(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (utf8(entry.path().filename()).starts_with(kStagingPrefix)) {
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

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class SelfUpdateUnderWine : public ::testing::Test {
 protected:
  SelfUpdateUnderWine() {
    fs::remove_all(root);
    fs::create_directories(install);
    fs::create_directories(release);
    fs::copy_file(old_program, launcher);
    write(install / "README.txt", "Quorvale Launcher 0.1.2\n");
    write(release / "README.txt", "Quorvale Launcher 0.1.3\n");
    set_variable(L"LAUNCHER_TEST_RELEASE_DIR", release.wstring());
    set_variable(L"LAUNCHER_TEST_RELEASE_VERSION", L"0.1.3");
    set_variable(L"LAUNCHER_TEST_RUN_LOG", (root / "runs.log").wstring());
    set_variable(L"LAUNCHER_DIALOG_LOG", (root / "dialogs.log").wstring());
  }
  ~SelfUpdateUnderWine() override {
    for (auto name :
         {L"LAUNCHER_TEST_RELEASE_DIR", L"LAUNCHER_TEST_RELEASE_VERSION", L"LAUNCHER_TEST_RUN_LOG",
          L"LAUNCHER_DIALOG_LOG", L"LAUNCHER_TEST_FAIL_HEALTH", L"LAUNCHER_TEST_HEALTH_DEADLINE_MS",
          L"LAUNCHER_TEST_STOP_AT", L"LAUNCHER_TEST_STOP_FILE"}) {
      set_variable(name, L"");
    }
    // A helper may still be ending: the folder goes once nothing runs from it.
    wait_until([&] {
      std::error_code ignored;
      fs::remove_all(root, ignored);
      return !fs::exists(root, ignored);
    });
  }

  void offer(const fs::path& program) { fs::copy_file(program, release / kExecutableName); }

  // Starts the installed launcher and waits for its exit code.
  std::uint32_t run_launcher() {
    auto process = platform::start_detached(platform::Command{launcher, {}, install});
    if (!process) throw std::runtime_error("cannot start the launcher");
    auto code = process->wait_for(120s);
    if (!code || !*code) throw std::runtime_error("the launcher did not end");
    return **code;
  }

  // The one staging folder, once its helper has written "complete".
  fs::path finished_staging() {
    const auto folders = staging_folders(install);
    if (folders.size() != 1) return {};
    // Its content, not only the file: the helper creates the file, then writes it.
    if (!wait_until([&] { return !read(folders.front() / kCompleteName).empty(); })) return {};
    return folders.front();
  }

  std::vector<std::string> runs() const { return lines_of(root / "runs.log"); }

  // Kills the helper that stopped after its step, once it has.
  void kill_stopped() {
    const fs::path stopped = root / "stopped";
    ASSERT_TRUE(wait_until([&] { return read(stopped).find('\n') != std::string::npos; }));
    const auto pid = static_cast<DWORD>(std::stoul(read(stopped)));
    const HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(::TerminateProcess(process, 9));
    EXPECT_EQ(::WaitForSingleObject(process, 120000), WAIT_OBJECT_0);
    ::CloseHandle(process);
  }

  fs::path root = fs::temp_directory_path() /
                  ("self-update-wine-" + std::to_string(platform::current_process_id()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path install = root / u8"Игрок Установка";
  fs::path release = root / u8"Выпуск";
  fs::path launcher = install / kExecutableName;
  fs::path old_program = beside_tests(UPDATE_CONSOLE_012);
  fs::path new_program = beside_tests(UPDATE_CONSOLE_013);
};

TEST_F(SelfUpdateUnderWine, InstallsTheNewVersionAndKeepsThePreviousOne) {
  offer(new_program);
  ASSERT_EQ(run_launcher(), 0u);
  const fs::path staging = finished_staging();
  ASSERT_FALSE(staging.empty());
  EXPECT_EQ(read(staging / kCompleteName), "installed");
  EXPECT_EQ(read(staging / kHealthyName), "ok");
  EXPECT_EQ(read(staging / kHelperReadyName), "ok");
  EXPECT_EQ(read(launcher), read(new_program));
  EXPECT_EQ(read(install / "README.txt"), "Quorvale Launcher 0.1.3\n");
  EXPECT_EQ(read(staging / "previous" / kExecutableName), read(old_program));
  EXPECT_EQ(read(staging / "previous/README.txt"), "Quorvale Launcher 0.1.2\n");
  EXPECT_FALSE(fs::exists(root / "dialogs.log"));
  const auto started = runs();
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[0], "0.1.2");
  EXPECT_EQ(started[1], "0.1.2 --launcher-apply-update " + utf8(staging / "plan.json"));
  EXPECT_EQ(started[2], "0.1.3 --launcher-update-health " + utf8(staging));

  // A later start of the new version removes the finished folder once its helper has ended (on
  // Windows a running helper's file cannot be deleted, and the folder then waits for the next
  // start).
  EXPECT_TRUE(wait_until([&] {
    if (run_launcher() != 0) return false;
    return staging_folders(install).empty();
  }));
  EXPECT_EQ(runs().back(), "0.1.3");
}

TEST_F(SelfUpdateUnderWine, ANewVersionThatExitsDuringStartUpIsRolledBack) {
  offer(new_program);
  set_variable(L"LAUNCHER_TEST_FAIL_HEALTH", L"1");
  ASSERT_EQ(run_launcher(), 0u);
  const fs::path staging = finished_staging();
  ASSERT_FALSE(staging.empty());
  EXPECT_EQ(read(staging / kCompleteName), "rolled-back");
  EXPECT_FALSE(fs::exists(staging / kHealthyName));
  EXPECT_EQ(read(launcher), read(old_program));
  EXPECT_EQ(read(install / "README.txt"), "Quorvale Launcher 0.1.2\n");
  EXPECT_EQ(read(root / "dialogs.log"),
            "{\"title\":\"Обновление лаунчера\",\"text\":\"Обновление не установлено. Запущена "
            "прежняя версия.\\nNew launcher exited during startup\"}\n");
  ASSERT_TRUE(wait_until([&] { return runs().size() == 4; }));
  const auto started = runs();
  EXPECT_EQ(started[2], "0.1.3 --launcher-update-health " + utf8(staging));
  EXPECT_EQ(started[3], "0.1.2 --launcher-update-rollback");
}

TEST_F(SelfUpdateUnderWine, ANewVersionThatNeverConfirmsIsRolledBackAtTheDeadline) {
  offer(beside_tests(UPDATE_SILENT_013));
  set_variable(L"LAUNCHER_TEST_HEALTH_DEADLINE_MS", L"2000");
  ASSERT_EQ(run_launcher(), 0u);
  const fs::path staging = finished_staging();
  ASSERT_FALSE(staging.empty());
  EXPECT_EQ(read(staging / kCompleteName), "rolled-back");
  EXPECT_EQ(read(launcher), read(old_program));
  EXPECT_EQ(read(install / "README.txt"), "Quorvale Launcher 0.1.2\n");
  EXPECT_EQ(read(root / "dialogs.log"),
            "{\"title\":\"Обновление лаунчера\",\"text\":\"Обновление не установлено. Запущена "
            "прежняя версия.\\nNew launcher did not confirm startup\"}\n");
  ASSERT_TRUE(wait_until([&] { return runs().size() == 4; }));
  const auto started = runs();
  EXPECT_EQ(started[2], "0.1.3-silent --launcher-update-health " + utf8(staging));
  EXPECT_EQ(started[3], "0.1.2 --launcher-update-rollback");
}

// The helper killed after a step; the next start leaves one version, and the staging folder goes
// (once nothing runs from it: a launcher that put the previous version back over its own running
// file keeps that file in the folder until it has ended).
struct KillCase {
  const wchar_t* point;
  std::string readme_left;
  bool executable_replaced;
  bool confirmed;
};

class SelfUpdateKillsUnderWine : public SelfUpdateUnderWine,
                                 public ::testing::WithParamInterface<KillCase> {};

TEST_P(SelfUpdateKillsUnderWine, TheNextStartLeavesOneVersionAndNoFolder) {
  const KillCase& c = GetParam();
  offer(new_program);
  set_variable(L"LAUNCHER_TEST_STOP_AT", c.point);
  set_variable(L"LAUNCHER_TEST_STOP_FILE", (root / "stopped").wstring());
  ASSERT_EQ(run_launcher(), 0u);
  kill_stopped();
  const auto folders = staging_folders(install);
  ASSERT_EQ(folders.size(), 1u);
  const fs::path staging = folders.front();
  if (c.confirmed) {
    ASSERT_TRUE(wait_until([&] { return fs::exists(staging / kHealthyName); }));
  }
  ASSERT_FALSE(fs::exists(staging / kCompleteName));
  ASSERT_EQ(read(install / "README.txt"), c.readme_left);
  ASSERT_EQ(read(launcher), read(c.executable_replaced ? new_program : old_program));

  // A player's start, with nothing offered.
  for (auto name :
       {L"LAUNCHER_TEST_STOP_AT", L"LAUNCHER_TEST_STOP_FILE", L"LAUNCHER_TEST_RELEASE_VERSION"}) {
    set_variable(name, L"");
  }
  EXPECT_TRUE(wait_until([&] {
    if (run_launcher() != 0) return false;
    return staging_folders(install).empty();
  }));
  const bool kept = c.confirmed;
  EXPECT_EQ(read(launcher), read(kept ? new_program : old_program));
  EXPECT_EQ(read(install / "README.txt"),
            kept ? "Quorvale Launcher 0.1.3\n" : "Quorvale Launcher 0.1.2\n");
  if (c.executable_replaced && !kept) {
    const auto started = runs();
    EXPECT_NE(std::find(started.begin(), started.end(), "0.1.2 --launcher-update-rollback"),
              started.end());
  }
}

INSTANTIATE_TEST_SUITE_P(
    AtStepsOfTheHelper, SelfUpdateKillsUnderWine,
    ::testing::Values(KillCase{L"readme-replaced", "Quorvale Launcher 0.1.3\n", false, false},
                      KillCase{L"executable-replaced", "Quorvale Launcher 0.1.3\n", true, false},
                      KillCase{L"confirmed", "Quorvale Launcher 0.1.3\n", true, true}),
    [](const ::testing::TestParamInfo<KillCase>& info) {
      const std::wstring point = info.param.point;
      std::string name;
      for (const wchar_t c : point) name += c == L'-' ? '_' : static_cast<char>(c);
      return name;
    });

}  // namespace
