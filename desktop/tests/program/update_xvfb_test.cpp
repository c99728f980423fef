// The launcher's self-update as a player sees it, on a real X server: this build of the program
// (0.1.2) installed in a temporary installation folder, the same program built as 0.1.3 offered
// by the local server, the update dialog driven with xdotool and looked at through its pixels.
// The update helper, the new launcher and the restarted old one are separate processes that the
// test finds in /proc; message boxes go to a file (LAUNCHER_DIALOG_LOG).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "desktop/tests/support/update_support.hpp"
#include "desktop/tests/support/xvfb_test.hpp"
#include "tools/devserver/server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_test::Geometry;
constexpr int kDeadlineMs = desktop_test::kXvfbDeadlineMs;

// Where the dialog is, relative to the 1180 × 750 window: its 660 × 340 panel lies centred below
// the 60 px top band, at (260, 235). Its left border (2 px of #b57a3a) is what shows that it is
// open; the primary button ("Обновить и перезапустить", "Повторить") covers at least (30, 258)
// to (320, 310) of the panel and the secondary one ("Позже", "Отмена") at least (435, 258) to
// (630, 310).
constexpr int kPanelX = 260;
constexpr int kPanelY = 235;
const QString kDialogBorder = QStringLiteral("#b57a3a");

// The whole file; empty when there is none. A file of known size is read at its size in one go:
// the launchers are a few hundred megabytes, and a growing string would copy them several times
// over. Files of /proc tell no size and are read piece by piece.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (!error && size > 0) {
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
  }
  std::string text;
  std::vector<char> piece(1 << 16);
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    text.append(piece.data(), static_cast<std::size_t>(in.gcount()));
  }
  return text;
}

// Whether the file holds exactly `expected` (an executable: large, so its size is compared first,
// the bytes a piece at a time, and a failure does not print it).
bool holds(const fs::path& path, const std::string& expected) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error || size != expected.size()) return false;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> piece(1 << 20);
  std::size_t at = 0;
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    const auto got = static_cast<std::size_t>(in.gcount());
    if (at + got > expected.size() || expected.compare(at, got, piece.data(), got) != 0) {
      return false;
    }
    at += got;
  }
  return at == expected.size();
}

// The file's inode number, 0 when there is no file.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

using desktop_test::staging_folders;
using desktop_test::switches;

// A running process as /proc shows it.
struct ProcessInfo {
  pid_t pid = 0;
  fs::path executable;
  std::vector<std::string> arguments;  // after the program name
};

// The processes that run `executable` (also when it was replaced since they started) and are
// not zombies.
std::vector<ProcessInfo> processes_of(const fs::path& executable) {
  std::vector<ProcessInfo> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_error;
    fs::path exe = fs::read_symlink(entry.path() / "exe", link_error);
    if (link_error) continue;
    std::string exe_text = exe.string();
    if (exe_text.ends_with(" (deleted)")) exe_text.resize(exe_text.size() - 10);
    if (fs::path(exe_text) != executable) continue;
    const std::string stat = read(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    ProcessInfo info{static_cast<pid_t>(std::stoi(name)), exe_text, {}};
    const std::string cmdline = read(entry.path() / "cmdline");
    std::vector<std::string> parts;
    std::string part;
    for (char c : cmdline) {
      if (c == '\0') {
        parts.push_back(part);
        part.clear();
      } else {
        part += c;
      }
    }
    if (!parts.empty()) info.arguments.assign(parts.begin() + 1, parts.end());
    found.push_back(std::move(info));
  }
  return found;
}

class UpdateXvfbTest : public desktop_test::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(install_);
    fs::copy_file(LAUNCHER_PROGRAM, launcher_);
    write(install_ / "README.txt", "Quorvale Launcher 0.1.2\n");
    write(root() / "README-next.txt", "Quorvale Launcher 0.1.3\n");
    installed_ = read(launcher_);
  }

  void TearDown() override {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished(kDeadlineMs);
    }
    // Whatever the helper started from the installation folder.
    for (const auto& process : processes_of(launcher_)) ::kill(process.pid, SIGKILL);
    for (const auto& folder : staging_folders(install_)) {
      for (const auto& process : processes_of(folder / "updater-helper.exe")) {
        ::kill(process.pid, SIGKILL);
      }
    }
    server_.reset();
    XvfbTest::TearDown();
  }

  fs::path root() const { return fs::path(root_.path().toStdString()); }
  fs::path data() const { return root() / "data"; }
  fs::path log_file() const { return data() / "logs" / "launcher.log"; }
  fs::path dialogs() const { return root() / "dialogs.jsonl"; }

  void serve(const fs::path& release, std::string version = "0.1.3",
             devserver::LauncherUpdateSwitches switches = {}) {
    devserver::ServerOptions options;
    options.threads = 4;
    options.launcher_update = std::move(switches);
    options.launcher_release = devserver::LauncherReleaseSource{release, root() / "README-next.txt",
                                                                std::move(version), ""};
    auto world = devserver::small_test_world();
    ASSERT_TRUE(world) << world.error();
    auto started = devserver::DevServer::start(*world, std::move(options));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  QProcessEnvironment launcher_environment() const {
    QProcessEnvironment environment = environment_;
    environment.insert(QStringLiteral("LAUNCHER_SERVER_URL"),
                       QString::fromStdString(server_->base_url()));
    environment.insert(QStringLiteral("LAUNCHER_DATA_DIR"),
                       QString::fromStdString(data().string()));
    environment.insert(QStringLiteral("LAUNCHER_DIALOG_LOG"),
                       QString::fromStdString(dialogs().string()));
    environment.insert(QStringLiteral("LAUNCHER_TEST_RUN_LOG"),
                       QString::fromStdString((root() / "runs.log").string()));
    return environment;
  }

  // Starts the installed launcher as the player does; it is this test's child.
  void start_installed() {
    program_.setProcessEnvironment(launcher_environment());
    // The helper and the launchers it starts inherit these streams and outlive this child:
    // pipes that this test reads only while it waits would be closed under them (a write
    // would end them) or fill up (a write would block them). The test's own streams stay open,
    // and whatever they write shows in the test's output.
    program_.setProcessChannelMode(QProcess::ForwardedChannels);
    program_.setWorkingDirectory(QString::fromStdString(install_.string()));
    program_.start(QString::fromStdString(launcher_.string()), {});
    ASSERT_TRUE(program_.waitForStarted(kDeadlineMs));
  }

  // The window of the launcher, once it is shown at its size.
  std::optional<Geometry> launcher_window() {
    std::optional<Geometry> at;
    const bool shown = wait_for(
        [&] {
          const auto found = windows_named(QStringLiteral("Quorvale Launcher"));
          if (found.size() != 1) return false;
          at = geometry(found.first());
          return at && at->width == 1180 && at->height == 750;
        },
        120000);
    if (!shown) {
      describe_what_runs();
      return std::nullopt;
    }
    return at;
  }

  // What a failing wait leaves to read: the windows of that title, the launchers running, the
  // message boxes and the end of the launcher's log.
  void describe_what_runs() {
    const auto found = windows_named(QStringLiteral("Quorvale Launcher"));
    std::string text = "windows named \"Quorvale Launcher\": " + std::to_string(found.size());
    for (const auto& window : found) {
      const auto size = geometry(window);
      text += size ? " (" + std::to_string(size->width) + "x" + std::to_string(size->height) + ")"
                   : " (no geometry)";
    }
    text += "\n" + display_state() + "\nlaunchers running:";
    for (const auto& process : processes_of(launcher_)) {
      text += "\n  " + std::to_string(process.pid);
      for (const auto& argument : process.arguments) text += " " + argument;
    }
    text += "\nmessage boxes:\n" + read(dialogs());
    const std::string log = read(log_file());
    std::size_t from = log.size();
    for (int lines = 0; lines < 40 && from > 0; ++lines) {
      const auto before = log.rfind('\n', from - 1);
      from = before == std::string::npos ? 0 : before;
    }
    text += "\nlauncher.log, its end:\n" + log.substr(from);
    ADD_FAILURE() << text;
  }

  bool dialog_shown(const Geometry& at) {
    return pixel(at.x + kPanelX, at.y + kPanelY + 170) == kDialogBorder;
  }
  void click_primary(const Geometry& at) { click(at.x + kPanelX + 130, at.y + kPanelY + 284); }
  void click_secondary(const Geometry& at) { click(at.x + kPanelX + 590, at.y + kPanelY + 284); }
  // The title bar's close button.
  void click_close(const Geometry& at) { click(at.x + 1180 - 27, at.y + 30); }

  // Waits for the old launcher, this test's child, to end; its exit code.
  int old_launcher_exit() {
    if (!program_.waitForFinished(120000)) {
      ADD_FAILURE() << "the launcher did not end";
      return -1;
    }
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
    return program_.exitCode();
  }

  // The one launcher running from the installation folder with these arguments (the helper
  // starts them), once there is one.
  std::optional<ProcessInfo> launcher_running_with(const std::string& first_argument) {
    std::optional<ProcessInfo> found;
    wait_for(
        [&] {
          for (const auto& process : processes_of(launcher_)) {
            if (!process.arguments.empty() && process.arguments[0] == first_argument) {
              found = process;
              return true;
            }
          }
          return false;
        },
        120000);
    return found;
  }

  // Ends a launcher that is not this test's child as the system does at log-out, and waits
  // until it is gone.
  void end_launcher(pid_t pid) {
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(wait_for([&] {
      for (const auto& process : processes_of(launcher_)) {
        if (process.pid == pid) return false;
      }
      return true;
    }));
  }

  // The update checks the server was asked, by user agent.
  std::size_t checks_by(const std::string& version) const {
    std::size_t count = 0;
    for (const auto& r : server_->requests()) {
      count += r.path == "/api/launcher-update" && r.user_agent == "QuorvaleLauncher/" + version;
    }
    return count;
  }

  std::size_t requests_to(std::string_view prefix) const {
    std::size_t count = 0;
    for (const auto& r : server_->requests()) count += r.path.starts_with(prefix) ? 1 : 0;
    return count;
  }

  bool log_has(std::string_view text) const {
    return read(log_file()).find(text) != std::string::npos;
  }

  // Starts 0.1.2, waits for the offer and takes it.
  std::optional<Geometry> take_the_offer() {
    start_installed();
    auto at = launcher_window();
    if (!at) {
      ADD_FAILURE() << "the window did not appear";
      return std::nullopt;
    }
    if (!wait_for([&] { return dialog_shown(*at); })) {
      ADD_FAILURE() << "the update dialog did not open";
      return std::nullopt;
    }
    click_primary(*at);
    return at;
  }

  std::string notice(const std::string& reason) const {
    return "{\"title\":\"Обновление лаунчера\",\"text\":\"Обновление не установлено. Запущена "
           "прежняя версия.\\n" +
           reason + "\"}\n";
  }

  QTemporaryDir root_;
  fs::path install_ = root() / "install";
  fs::path launcher_ = install_ / "QuorvaleLauncher";
  std::string installed_;
  std::unique_ptr<devserver::DevServer> server_;
  QProcess program_;
};

TEST_F(UpdateXvfbTest, TheOfferIsInstalledAndTheNextStartCleansUp) {
  serve(LAUNCHER_NEXT_PROGRAM);
  ASSERT_TRUE(take_the_offer());
  EXPECT_EQ(old_launcher_exit(), 0) << program_.readAllStandardError().toStdString();

  ASSERT_TRUE(wait_for([&] { return staging_folders(install_).size() == 1; }));
  const fs::path staging = staging_folders(install_).front();
  ASSERT_TRUE(wait_for([&] { return read(staging / "complete") == "installed"; }, 120000));
  EXPECT_EQ(read(staging / "healthy"), "ok");
  EXPECT_TRUE(holds(launcher_, read(LAUNCHER_NEXT_PROGRAM)));
  EXPECT_EQ(read(install_ / "README.txt"), "Quorvale Launcher 0.1.3\n");
  EXPECT_TRUE(holds(staging / "previous" / "QuorvaleLauncher.exe", installed_));
  EXPECT_EQ(read(staging / "previous" / "README.txt"), "Quorvale Launcher 0.1.2\n");
  EXPECT_FALSE(fs::exists(dialogs()));

  // The new launcher confirmed its start and runs on; it checked too and was offered nothing.
  auto fresh = launcher_running_with("--launcher-update-health");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->arguments,
            (std::vector<std::string>{"--launcher-update-health", staging.string()}));
  ASSERT_TRUE(wait_for([&] { return checks_by("0.1.3") == 1; }));
  EXPECT_EQ(checks_by("0.1.2"), 1u);
  end_launcher(fresh->pid);

  // The next start removes the finished staging folder.
  start_installed();
  auto at = launcher_window();
  ASSERT_TRUE(at);
  ASSERT_TRUE(wait_for([&] { return staging_folders(install_).empty(); }));
  ASSERT_TRUE(wait_for([&] { return checks_by("0.1.3") == 2 && server_->in_flight() == 0; }));
  EXPECT_FALSE(dialog_shown(*at));
  EXPECT_EQ(requests_to("/download/"), 1u);
  click_close(*at);
  EXPECT_EQ(old_launcher_exit(), 0);
  EXPECT_TRUE(holds(launcher_, read(LAUNCHER_NEXT_PROGRAM)));
}

TEST_F(UpdateXvfbTest, ANewLauncherThatDiesDuringStartUpIsRolledBack) {
  serve(LAUNCHER_NEXT_PROGRAM);
  start_installed();
  auto at = launcher_window();
  ASSERT_TRUE(at);
  ASSERT_TRUE(wait_for([&] { return dialog_shown(*at); }));
  // From now on the server holds the next start-up request back.
  devserver::Faults faults;
  auto hold = devserver::parse_fault_switch("stall:/api/client-config");
  ASSERT_TRUE(hold);
  hold->times = 1;
  faults.rules.push_back(*hold);
  server_->set_faults(faults);
  click_primary(*at);
  EXPECT_EQ(old_launcher_exit(), 0);
  ASSERT_TRUE(wait_for([&] { return staging_folders(install_).size() == 1; }));
  const fs::path staging = staging_folders(install_).front();

  // The new launcher waits for its configuration; it is killed there.
  auto fresh = launcher_running_with("--launcher-update-health");
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(wait_for([&] {
    for (const auto& r : server_->requests()) {
      if (r.path == "/api/client-config" && r.end_us == 0) return true;
    }
    return false;
  }));
  ASSERT_TRUE(holds(launcher_, read(LAUNCHER_NEXT_PROGRAM)));
  const ino_t new_file = inode_of(launcher_);
  ASSERT_NE(new_file, 0u);
  const auto killed_at = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(fresh->pid, SIGKILL), 0);

  // The old file is back (the file is replaced as a whole, so a new one is seen at once and
  // read afterwards) and the old launcher runs again, marked as the restart after a rollback.
  ASSERT_TRUE(wait_for([&] {
    const ino_t now = inode_of(launcher_);
    return now != 0 && now != new_file;
  }));
  const auto restored_in = std::chrono::steady_clock::now() - killed_at;
  auto restarted = launcher_running_with("--launcher-update-rollback");
  ASSERT_TRUE(restarted);
  const auto restarted_in = std::chrono::steady_clock::now() - killed_at;
  EXPECT_TRUE(holds(launcher_, installed_));
  RecordProperty(
      "restored_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(restored_in).count()));
  RecordProperty("restarted_ms",
                 static_cast<int>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(restarted_in).count()));
  std::printf("old file back %lld ms, old launcher running %lld ms after the kill\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(restored_in).count()),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(restarted_in).count()));
  EXPECT_EQ(restarted->arguments, std::vector<std::string>{"--launcher-update-rollback"});
  EXPECT_EQ(read(install_ / "README.txt"), "Quorvale Launcher 0.1.2\n");
  ASSERT_TRUE(wait_for([&] { return fs::exists(dialogs()); }));
  EXPECT_EQ(read(dialogs()), notice("New launcher exited during startup"));
  // The helper marks the folder as rolled back; the restarted launcher removes a finished folder
  // at its start, so it may be gone already.
  ASSERT_TRUE(wait_for(
      [&] { return !fs::exists(staging) || read(staging / "complete") == "rolled-back"; }));

  // The restarted launcher shows its window and makes no check.
  at = launcher_window();
  ASSERT_TRUE(at);
  ASSERT_TRUE(wait_for([&] { return server_->in_flight() == 0; }));
  EXPECT_EQ(checks_by("0.1.2"), 1u);
  EXPECT_FALSE(dialog_shown(*at));
  end_launcher(restarted->pid);
}

TEST_F(UpdateXvfbTest, ANewLauncherThatNeverConfirmsIsRolledBackAtTheDeadlineOnce) {
  serve(UPDATE_SILENT_NEXT_PROGRAM);
  ASSERT_TRUE(take_the_offer());
  EXPECT_EQ(old_launcher_exit(), 0);
  ASSERT_TRUE(wait_for([&] { return staging_folders(install_).size() == 1; }));
  const fs::path staging = staging_folders(install_).front();
  auto silent = launcher_running_with("--launcher-update-health");
  ASSERT_TRUE(silent);
  const auto started_at = std::chrono::steady_clock::now();

  // The helper waits the whole 75 s for it, then ends it and restores the old launcher.
  ASSERT_TRUE(wait_for([&] { return fs::exists(dialogs()); }, 300000));
  const auto waited = std::chrono::steady_clock::now() - started_at;
  // The restarted launcher removes a finished folder at its start, so it may be gone already.
  ASSERT_TRUE(wait_for(
      [&] { return !fs::exists(staging) || read(staging / "complete") == "rolled-back"; }));
  std::printf("rolled back %lld ms after the new launcher started\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
  EXPECT_TRUE(holds(launcher_, installed_));
  EXPECT_EQ(read(dialogs()), notice("New launcher did not confirm startup"));
  EXPECT_FALSE(fs::exists(staging / "healthy"));
  auto restarted = launcher_running_with("--launcher-update-rollback");
  ASSERT_TRUE(restarted);
  for (const auto& process : processes_of(launcher_)) {
    EXPECT_NE(process.pid, silent->pid) << "the silent launcher still runs";
  }

  // Once: the silent release ran one time, and the restarted launcher offers nothing again.
  auto at = launcher_window();
  ASSERT_TRUE(at);
  ASSERT_TRUE(wait_for([&] { return server_->in_flight() == 0; }));
  EXPECT_EQ(read(root() / "runs.log"),
            "0.1.3-silent --launcher-update-health " + staging.string() + "\n");
  EXPECT_EQ(checks_by("0.1.2"), 1u);
  EXPECT_EQ(requests_to("/download/"), 1u);
  EXPECT_FALSE(dialog_shown(*at));
  end_launcher(restarted->pid);
}

TEST_F(UpdateXvfbTest, AWrongReleaseReachesTheFailedStateAndLeavesTheInstallation) {
  struct Case {
    const char* name;
    const char* release;
    devserver::LauncherUpdateSwitches switches;
    const char* reason;
  };
  const Case cases[] = {
      {"wrong digest", LAUNCHER_NEXT_PROGRAM,
       switches([](auto& s) { s.sha256 = std::string(64, 'a'); }),
       "Контрольная сумма обновления не совпадает. Файл не установлен"},
      {"a 0.1.4 program offered as 0.1.3",
       UPDATE_SILENT_AFTER_NEXT_PROGRAM,
       {},
       "Версия EXE (0.1.4) не совпадает с опубликованной (0.1.3). Загрузите правильную сборку"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data());
    serve(c.release, "0.1.3", c.switches);
    auto at = take_the_offer();
    ASSERT_TRUE(at);
    ASSERT_TRUE(wait_for([&] { return log_has("launcher update was not installed"); }, 120000));
    EXPECT_TRUE(log_has(std::string("reason=\"") + c.reason + "\""));
    EXPECT_EQ(requests_to("/download/"), 1u);
    EXPECT_TRUE(dialog_shown(*at));  // in its failed state
    EXPECT_TRUE(holds(launcher_, installed_));
    EXPECT_EQ(read(install_ / "README.txt"), "Quorvale Launcher 0.1.2\n");
    EXPECT_TRUE(staging_folders(install_).empty());
    EXPECT_FALSE(fs::exists(dialogs()));
    // "Позже" closes it; the launcher goes on and ends normally.
    click_secondary(*at);
    ASSERT_TRUE(wait_for([&] { return !dialog_shown(*at); }));
    click_close(*at);
    EXPECT_EQ(old_launcher_exit(), 0);
    EXPECT_TRUE(holds(launcher_, installed_));
  }
}

TEST_F(UpdateXvfbTest, ACancelledDownloadClosesTheDialogSilently) {
  serve(LAUNCHER_NEXT_PROGRAM);
  // The archive's body is held back until the test lets it go: the download is surely running
  // when "Отмена" is pressed.
  auto hold = devserver::parse_fault_switch("hold:/download/launcher/*");
  ASSERT_TRUE(hold);
  server_->set_faults(devserver::Faults{0, devserver::AuthMode::Ok, {*hold}, std::nullopt, {}});
  auto at = take_the_offer();
  ASSERT_TRUE(at);
  ASSERT_TRUE(wait_for([&] { return server_->held() == 1; }));
  ASSERT_TRUE(wait_for([&] { return !staging_folders(install_).empty(); }));
  click_secondary(*at);  // "Отмена"
  ASSERT_TRUE(wait_for([&] { return !dialog_shown(*at); }));
  EXPECT_EQ(server_->release_held(), 1u);
  ASSERT_TRUE(wait_for([&] { return server_->in_flight() == 0; }));
  ASSERT_TRUE(wait_for([&] { return staging_folders(install_).empty(); }));
  EXPECT_FALSE(fs::exists(dialogs()));
  click_close(*at);
  EXPECT_EQ(old_launcher_exit(), 0);
  EXPECT_FALSE(log_has("launcher update was not installed"));
  EXPECT_TRUE(holds(launcher_, installed_));
  EXPECT_EQ(requests_to("/download/"), 1u);
}

}  // namespace
