// Whole starts of the launcher in this process: the real window offscreen, the real core against
// the demo server, a real Java running the fake game. One start per test process (CTest runs each
// test on its own); the test drives the window from a timer once the event loop runs.
#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <vector>

#include "core/auth/session_store.hpp"
#include "core/tests/scratch_dir.hpp"
#include "desktop/shell/launcher.hpp"
#include "desktop/shell/settings.hpp"
#include "desktop/sign_in/telegram_login.hpp"
#include "desktop/tests/support/small_world.hpp"
#include "desktop/tests/support/start_hooks.hpp"
#include "desktop/window/main_window.hpp"
#include "desktop/window/main_window_view.hpp"
#include "tests/support/java_fixtures.hpp"
#include "tools/devserver/server.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using launcher_core::testing::ScratchDir;

using desktop_test::small_world;

// A scenario: called every 20 ms on the UI thread with the window; returns true when done (the
// window is then closed and the start ends).
using Step = std::function<bool(MainWindow&)>;

// Ends a scenario that has not finished after `cap`, as a failure (a guard against hangs).
Step within(Step step, std::chrono::seconds cap = std::chrono::seconds(120)) {
  // The clock starts when the scenario is wrapped, before run() is entered, so the cap covers the
  // launcher's start-up as well as the ticks.
  const auto deadline = std::chrono::steady_clock::now() + cap;
  return [step = std::move(step), deadline](MainWindow& w) {
    // The step goes before the deadline check, so a scenario that finishes on a late tick still
    // passes.
    if (step(w)) return true;
    if (std::chrono::steady_clock::now() < deadline) return false;
    // ADD_FAILURE marks the test failed without leaving it. Returning true then closes the window,
    // so run() comes back and the checks after it still report what was reached.
    ADD_FAILURE() << "the scenario did not finish";
    return true;
  };
}

// Shared order for the tests: serve() first, then save_session() when a signed-in player is
// needed, then the probe and timing fields, and run() last, because run() reads them all once and
// blocks until the window closes.
class LauncherRunTest : public ::testing::Test {
 protected:
  // Qt reads the platform and backend variables while the application starts up, so they must be
  // in place before run(). The final 1 overwrites values inherited from the developer's shell.
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    ::setenv("LAUNCHER_DIALOG_LOG", (dir_ / "dialogs.jsonl").c_str(), 1);
    // The key that protects a saved session stays in the test's folder.
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }

  // A session saved for the served launcher server, as an earlier sign-in left it: the start-up
  // check signs the player in with it.
  void save_session() {
    // Needs a running server: the session is stored under its base URL, so serve() has to come
    // first.
    launcher_core::SessionStoreOptions options = default_session_store_options();
    // The key lies under the same folder that SetUp exports as XDG_CONFIG_HOME.
    options.key_file = dir_ / "config" / "QuorvaleLauncher" / "data-protection.key";
    const fs::path file = dir_ / "data" / "state" / "telegram-session.dat";
    // No start has run yet, so nothing else has made the state folder.
    fs::create_directories(file.parent_path());
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on and
    // fails later for want of a signed-in player.
    ASSERT_TRUE(launcher_core::save_telegram_session(
        {file, server_->base_url() + "/"},
        {"dev-token", 1700000000000, {"dev", "DevPlayer", "registered"}}, options));
  }

  // Starts the demo server on the small world. A failed start is reported here but returns only
  // from this helper, leaving server_ null.
  void serve(devserver::Faults faults = {}, bool game_server = false) {
    devserver::ServerOptions options;
    options.faults = std::move(faults);
    if (game_server) options.game_server = devserver::GameServerOptions{};
    auto started = devserver::DevServer::start(small_world(), std::move(options));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  // Runs one start against `server_url` with the scenario; gives the exit code.
  int run(const std::string& server_url, Step step) {
    // The URL is passed apart from the server object, so a test can aim the launcher at an address
    // whose server is already gone; server_.get() is null then.
    LauncherHooks hooks = desktop_test::local_start_hooks(dir_.path(), server_url, server_.get());
    hooks.server_monitor = monitor_timings_;
    hooks.memory_probe = memory_probe_;
    // Runs once, with the window built but no event handled yet. The error flag read here
    // therefore shows what the player sees first, not what a later event opened.
    hooks.before_event_loop = [this, step](MainWindowView& view) {
      shown_ = true;
      first_error_details_open_ = view.main_window().error_details_open();
      // The window owns the timer, and the connection ends with the timer, so no tick can reach a
      // destroyed window.
      auto* timer = new QTimer(&view.window());
      QObject::connect(timer, &QTimer::timeout, [&view, step, timer] {
        if (step(view.main_window())) {
          // Stopped before the close, so a finished scenario is not stepped again while the window
          // shuts.
          timer->stop();
          view.window().close();
        }
      });
      timer->start(20);
    };
    // Blocks until the window has closed, which is why scenarios may capture the test's locals by
    // reference and the checks may read them afterwards.
    return run_launcher({}, hooks);
  }

  // Declared first, so destroyed last: the server is gone before its scratch folder is.
  ScratchDir dir_;
  std::unique_ptr<devserver::DevServer> server_;
  // Stays empty unless a test sets it before run().
  std::optional<ServerMonitorTimings> monitor_timings_;
  MemoryProbe memory_probe_;
  // Proves that the start got as far as a window; an exit code of 0 alone would not.
  bool shown_ = false;
  bool first_error_details_open_ = false;
};

TEST_F(LauncherRunTest, UnreachableServerOpensOnTheConfigurationError) {
  // A port nobody listens on.
  serve();
  // Copied out before the reset, since the server object is the source of the address. Starting
  // and stopping a real server yields a port that was just given up.
  const std::string url = server_->base_url();
  server_.reset();
  std::string log_text, title, description, reason;
  // These start at the opposite of the expected values, so a scenario that never reaches its first
  // tick fails the checks.
  bool play_enabled = true, left_sign_in = false;
  int phase = 0;
  const int code = run(url, [&](MainWindow& w) {
    // The screen is read on the first tick only; later ticks just wait for the log text.
    if (phase == 0) {
      title = w.stage_title().toStdString();
      description = w.stage_description().toStdString();
      reason = w.failure_reason().toStdString();
      play_enabled = w.play_enabled();
      w.set_auth_screen_open(true);  // the account card opens the sign-in screen
      w.leave_sign_in();
      // Leaving must both close the screen and put its page back to 0.
      left_sign_in = !w.auth_screen_open() && w.auth_page() == 0;
      phase = 1;
    }
    // The log is loaded in the background, so its text is complete only on a later tick.
    if (w.logs_loading()) return false;
    log_text = w.log_text().toStdString();
    return true;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(shown_);
  EXPECT_TRUE(first_error_details_open_);
  EXPECT_EQ(title, "Ошибка конфигурации");
  EXPECT_EQ(description, "Не удалось получить конфигурацию Minecraft с launcher server");
  EXPECT_EQ(reason, "Ошибка конфигурации");
  EXPECT_FALSE(play_enabled);
  EXPECT_TRUE(left_sign_in);
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with"; the
  // tail after this prefix is checked separately.
  EXPECT_EQ(log_text.rfind("Получение конфигурации сборки при открытии лаунчера\n"
                           "failed to fetch the initial client config\nПричина: failed to fetch "
                           "client config from " +
                               url + "/api/client-config",
                           0),
            0u)
      << log_text;
  EXPECT_NE(log_text.find("\nПоследние строки launcher.log:\n"), std::string::npos) << log_text;
  // The log's line has the technical cause: the connection's failure.
  EXPECT_NE(log_text.find("ERROR launcher configuration error error=\"failed to fetch the initial "
                          "client config\" cause=\"failed to fetch client config from " +
                          url + "/api/client-config: error trying to connect for url (" + url +
                          "/api/client-config)"),
            std::string::npos)
      << log_text;
}

TEST_F(LauncherRunTest, AServerErrorOpensOnTheConfigurationError) {
  // Only the client config path gets the fault, answering 500, so this covers a server that is
  // reachable but refuses, unlike the test above.
  serve({0,
         devserver::AuthMode::Ok,
         {*devserver::parse_fault_switch("status:500:/api/client-config")},
         std::nullopt,
         {}});
  std::string log_text;
  const int code = run(server_->base_url(), [&](MainWindow& w) {
    if (w.logs_loading() || !w.error_details_open()) return false;
    log_text = w.log_text().toStdString();
    return true;
  });
  EXPECT_EQ(code, 0);
  // The details were open before the first event, so the config request is already finished by the
  // time the window shows.
  EXPECT_TRUE(first_error_details_open_);
  EXPECT_NE(log_text.find("client config request for " + server_->base_url() +
                          "/api/client-config returned 500"),
            std::string::npos)
      << log_text;
}

TEST_F(LauncherRunTest, PlayRunsTheGameAndASecondPlayToo) {
  serve();
  save_session();
  std::vector<std::string> titles;
  int plays = 0;
  const int code = run(server_->base_url(), [&](MainWindow& w) {
    const std::string title = w.stage_title().toStdString();
    // Ticks repeat the same title many times; storing only changes makes each stage one entry, so
    // the count below equals the number of game runs.
    if (titles.empty() || titles.back() != title) titles.push_back(title);
    // Must come after the title is recorded, or the titles shown during a launch would be lost.
    if (w.launch_busy()) return false;
    if (w.error_details_open()) return true;  // a failure: stop and let the checks say
    if (plays == 2 && title == "Готово") return true;
    // The first Play needs only a signed-in player and an enabled button; the second also waits
    // for "Готово", so it starts after the first game has ended.
    if (plays < 2 && w.signed_in() && w.play_enabled() && (plays == 0 || title == "Готово")) {
      ++plays;
      w.play("");
    }
    return false;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(plays, 2);
  // Two entries need another title between them, so this also shows that the stage left "Игра
  // запущена" between the runs.
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Игра запущена"), 2)
      << ::testing::PrintToString(titles);
  EXPECT_EQ(titles.back(), "Готово") << ::testing::PrintToString(titles);
  EXPECT_TRUE(fs::exists(dir_ / "data" / "game" / "fake-game-report.jsonl"));
}

TEST_F(LauncherRunTest, AMissingLibraryOpensTheErrorDetails) {
  // Every library download answers 404 while the config still loads, so the window opens normally
  // and the failure comes only after Play.
  serve({0,
         devserver::AuthMode::Ok,
         {*devserver::parse_fault_switch("not_found:/mc/libraries/*")},
         std::nullopt,
         {}});
  save_session();
  bool played = false;
  std::string reason, log_text;
  const int code = run(server_->base_url(), [&](MainWindow& w) {
    if (!played) {
      if (!w.signed_in() || !w.play_enabled()) return false;
      played = true;
      w.play("");
      return false;
    }
    // The details open before their log is ready, so both are awaited.
    if (!w.error_details_open() || w.logs_loading()) return false;
    reason = w.failure_reason().toStdString();
    log_text = w.log_text().toStdString();
    return true;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(reason, "Не удалось запустить Minecraft");
  EXPECT_EQ(log_text.rfind("Этап: ", 0), 0u) << log_text;
  EXPECT_NE(log_text.find("Minecraft " + server_->world().minecraft_version + " • neoforge"),
            std::string::npos)
      << log_text;
  EXPECT_NE(log_text.find("returned 404 Not Found"), std::string::npos) << log_text;
  EXPECT_NE(log_text.find("\nПоследние строки launcher.log:\n"), std::string::npos) << log_text;
}

TEST_F(LauncherRunTest, TheServerCardFollowsTheGameServer) {
  serve({}, true);
  ASSERT_NE(server_->game_server(), nullptr);
  // Short timings let the card notice the silent server well within the scenario's cap.
  monitor_timings_ =
      ServerMonitorTimings{std::chrono::milliseconds(100), std::chrono::milliseconds(300)};
  std::string address;
  bool online = false;
  int ping = -1, signal = 0;
  std::string silent_text;
  int phase = 0;
  const int code =
      run(server_->base_url(), within([&](MainWindow& w) {
            if (phase == 0) {
              if (w.server_status_text() != "Сервер онлайн") return false;
              address = w.server_address().toStdString();
              online = w.server_online();
              ping = w.server_ping_ms();
              signal = w.server_signal();
              // The game server goes silent while the launcher runs, so the same window must move
              // from online to no answer.
              EXPECT_TRUE(server_->game_server()->set_mode(devserver::GameServerMode::Silent));
              phase = 1;
              return false;
            }
            if (w.server_status_text() != "Нет ответа сервера") return false;
            silent_text = w.server_status_text().toStdString();
            // Stays true only if the card was online in the first phase and is not online now.
            online = online && !w.server_online();
            return true;
          }));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(address, server_->game_server()->address());
  EXPECT_TRUE(online);
  // The start values are -1 and 0, so these fail if no measurement ever arrived.
  EXPECT_GE(ping, 1);
  EXPECT_GE(signal, 1);
  EXPECT_EQ(silent_text, "Нет ответа сервера");
}

TEST_F(LauncherRunTest, ASavedAmountBelowTheMinimumRefusesPlayUntilFixed) {
  serve();
  save_session();
  // Written before run(), so the start loads 512 as a saved choice.
  launcher_core::testing::write_text(dir_ / "data" / "state" / "settings.json",
                                     "{\"memory_mib\": 512}\n");
  // A machine of 8 GiB: up to 6144 MiB may be chosen.
  memory_probe_ = []() -> std::expected<SystemMemory, launcher_core::IoError> {
    return SystemMemory{8192, 4000};
  };
  std::string message, title_after_play, fixed_message;
  bool valid_at_start = true, busy_after_play = true, valid_after_fix = false;
  int phase = 0;
  const int code =
      run(server_->base_url(), within([&](MainWindow& w) {
            switch (phase) {
              case 0:  // a Play with the saved 512 MiB
                if (!w.signed_in() || !w.play_enabled()) return false;
                message = w.memory_limits_message().toStdString();
                valid_at_start = w.memory_config_valid();
                // Drops the requests made during start-up, so the count at the end covers only the
                // two Plays.
                server_->clear_requests();
                w.play("");
                // Read in the same tick as the Play, with no event handled between, so the refusal
                // has to be immediate.
                title_after_play = w.stage_title().toStdString();
                busy_after_play = w.launch_busy();
                phase = 1;
                return false;
              case 1:  // the fix from the settings screen, then a Play that runs the game
                if (w.launch_busy()) return false;  // (only if the first Play was wrongly taken)
                // The order matters: the fix raises the value from 512 to 1024, saving makes it
                // the current setting, and only then can Play be accepted.
                w.open_settings();
                w.fix_memory_value();
                w.save_settings_clicked();
                valid_after_fix = w.memory_config_valid();
                fixed_message = w.memory_limits_message().toStdString();
                w.play("");
                phase = 2;
                return false;
              default:
                // An error also ends the scenario, so a failed launch is reported by the checks at
                // once instead of waiting for the cap.
                return !w.launch_busy() && (w.stage_title() == "Готово" || w.error_details_open());
            }
          }));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(message,
            "Сохранено 512 МБ. Допустимо 1024 МБ. Исправьте и сохраните ОЗУ в настройках.");
  EXPECT_FALSE(valid_at_start);
  EXPECT_NE(title_after_play, "Начало запуска");
  EXPECT_FALSE(busy_after_play);
  EXPECT_TRUE(valid_after_fix);
  EXPECT_EQ(fixed_message, "");
  // Read back from disk, which shows that the fix was saved and not just displayed.
  EXPECT_EQ(load_settings(dir_ / "data" / "state" / "settings.json").current.memory_mib, 1024u);
  // The demo server's log: one launch asked for the client config, not two.
  std::size_t config_requests = 0;
  // The comparison adds 1 for a matching path and 0 otherwise. The refused Play should add nothing
  // and the accepted one 1; a total of 2 would mean the refused Play had started a launch.
  for (const auto& r : server_->requests()) config_requests += r.path == "/api/client-config";
  EXPECT_EQ(config_requests, 1u);
  // The game got the fixed amount.
  auto report =
      test_support::read_fake_game_report(dir_ / "data" / "game" / "fake-game-report.jsonl");
  ASSERT_TRUE(report.has_value()) << report.error();
  // The last link of the chain: 1024 in the settings must reach the Java command line as
  // -Xmx1024M.
  EXPECT_NE(std::find(report->jvm_arguments.begin(), report->jvm_arguments.end(), "-Xmx1024M"),
            report->jvm_arguments.end())
      << ::testing::PrintToString(report->jvm_arguments);
}

}  // namespace
}  // namespace desktop
