/*
 * Presses Play through the window's own callback, with a core built against a local development
 * server, and checks what the press leaves in the window, the settings, the log and the server's
 * request list. The fixture wires one window to the diagnostics, the Play handler and the status
 * forwarding; the tests then set up a session, call play() and read the results back. Refused
 * presses and bad nicknames are settled by the time play() returns, so they are checked at once.
 * An accepted Play goes on in the background and has to be waited for with pump_until.
 */
#include "desktop/home/play_bridge.hpp"

#include <gtest/gtest.h>

#include "core/runtime/log.hpp"
#include "desktop/home/status_presentation.hpp"
#include "desktop/tests/support/bridge_support.hpp"
#include "desktop/shell/ui_thread.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using desktop_test::pump_until;
using launcher_core::LauncherState;
using launcher_core::testing::ScratchDir;

// A core started by the context build against the demo server, a bare facade, the diagnostics
// and the Play handler; the status forwarding writes the core's statuses into the facade.
class PlayBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = devserver::DevServer::start(desktop_test::small_world(), {});
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    config_ = desktop_test::app_config_for(server_->base_url(), data_.path());
    // The lambda captures nothing and takes the config and options by value, so the coroutine owns
    // them while it runs. The result has two layers, an optional around an expected, and both must
    // hold a value before the context is moved out.
    auto built = runtime_.block_on(
        [](AppConfig config, launcher_core::Runtime& runtime, ContextOptions options)
            -> boost::asio::awaitable<std::optional<std::expected<AppContext, AppContextError>>> {
          co_return co_await build_app_context(std::move(config), runtime, std::move(options));
        }(config_, runtime_, desktop_test::context_options_for(*server_)));
    ASSERT_TRUE(built && built->has_value());
    context_.emplace(std::move(**built));
    diagnostics_ = new_diagnostics_state(runtime_, config_.logs_dir);
    wire_diagnostics(diagnostics_, window_);
    auto status = context_->core.status();
    // The current status is written by hand and marked as seen; the same receiver is later moved
    // into the forwarding, which carries on from this point.
    apply_core_status(window_, status.get_and_mark_seen());
    settings_ = std::make_shared<SettingsStore>(context_->settings);
    play_ = std::make_shared<PlayContext>();
    play_->runtime = &runtime_;
    play_->telegram = context_->telegram;
    play_->window = &window_;
    play_->memory = new_memory_settings_model(settings_, context_->core, 1024, 4096);
    play_->settings = settings_;
    play_->core = context_->core;
    play_->diagnostics = diagnostics_;
    wire_play_callback(window_, play_);
    start_status_forwarding(window_, std::move(status), runtime_, play_->memory, nullptr,
                            diagnostics_);
  }

  // Everything that holds the core or its HTTP client goes before the runtime.
  void TearDown() override {
    // From here window_ and play_->window dangle, so nothing may touch the window after this step.
    window_holder_.reset();
    play_.reset();
    context_.reset();
    runtime_.shutdown();
  }

  // Sets both the shared session and the window's flag, because Play needs the two together: a
  // window flagged as signed in without a session is still sent to sign in. No request goes to the
  // server.
  void sign_in(const std::string& nickname) {
    launcher_core::auth::TelegramSession session;
    session.token = "dev-token";
    session.user = {"dev", nickname, "registered"};
    launcher_core::set_telegram_session(*context_->telegram, session);
    window_.set_signed_in(true);
  }

  // Matches the whole path and counts from the server's start, so requests made while the context
  // was built are included.
  std::size_t requests_to(std::string_view path) const {
    std::size_t count = 0;
    for (const auto& r : server_->requests()) count += r.path == path ? 1 : 0;
    return count;
  }

  // Waits for a Play to come back to rest (Ready or Failed).
  bool wait_for_rest() {
    // A title or failure reason left by an earlier Play would count too, so call this only once
    // the new Play has set launch_busy.
    return pump_until([this] {
      return !window_.launch_busy() && (window_.stage_title() == "Готово" ||
                                        window_.failure_reason() != QString());
    });
  }

  // Members are destroyed in reverse order, so the scratch directory outlasts the runtime and the
  // server that are declared after it.
  ScratchDir data_;
  launcher_core::Runtime runtime_;
  std::unique_ptr<devserver::DevServer> server_;
  AppConfig config_;
  std::optional<AppContext> context_;
  // Held by pointer so that TearDown can destroy the window ahead of the runtime; window_ is bound
  // to it and must stay declared below.
  std::unique_ptr<MainWindow> window_holder_ = std::make_unique<MainWindow>();
  MainWindow& window_ = *window_holder_;
  std::shared_ptr<DiagnosticsState> diagnostics_;
  std::shared_ptr<SettingsStore> settings_;
  std::shared_ptr<PlayContext> play_;
};

TEST_F(PlayBridgeTest, RefusedPlaysChangeNothingAndSignedOutOpensSignIn) {
  struct Case {
    const char* name;
    bool signed_in, session, busy, dialog, enabled;
    bool opens_sign_in;
  };
  const Case cases[] = {
      {"busy", true, true, true, false, true, false},
      {"update dialog open", true, true, false, true, true, false},
      {"play disabled", true, true, false, false, false, false},
      {"signed out", false, false, false, false, true, true},
      {"signed in without a session", true, false, false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the session left by the previous row. The row's own signed-in flag is written after
    // sign_in, which would otherwise overwrite it with true.
    launcher_core::set_telegram_session(*context_->telegram, std::nullopt);
    if (c.session) sign_in("DevPlayer");
    window_.set_signed_in(c.signed_in);
    window_.set_launch_busy(c.busy);
    window_.set_update_dialog_open(c.dialog);
    window_.set_play_enabled(c.enabled);
    window_.set_play_after_sign_in(false);
    window_.set_auth_screen_open(false);
    // A marker: an accepted press would replace it with "Начало запуска" before play() returns.
    window_.set_stage_title("before");
    window_.play("Someone");
    EXPECT_EQ(window_.stage_title(), "before");  // the starting state was not shown
    EXPECT_EQ(window_.play_after_sign_in(), c.opens_sign_in);
    EXPECT_EQ(window_.auth_screen_open(), c.opens_sign_in);
  }
  EXPECT_EQ(settings_->current.username, "");
  EXPECT_EQ(requests_to("/api/auth/me"), 0u);
}

TEST_F(PlayBridgeTest, RejectedNicknamesShowTheProfileState) {
  struct Case {
    std::string nickname;
    const char* text;
  };
  // Two and 17 characters fall just outside the 3 to 16 range. "Иван" has 4 letters, or 8 bytes in
  // UTF-8, so it passes on length either way and fails on its alphabet.
  const Case cases[] = {{"ab", "Ник должен содержать от 3 до 16 символов"},
                        {std::string(17, 'a'), "Ник должен содержать от 3 до 16 символов"},
                        {"Dev-Player", "Используйте латинские буквы, цифры и _"},
                        {"Иван", "Используйте латинские буквы, цифры и _"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nickname);
    sign_in(c.nickname);
    window_.play("");
    EXPECT_EQ(window_.stage_title(), "Требуется профиль");
    EXPECT_EQ(window_.stage_description(), c.text);
    EXPECT_EQ(window_.nickname_error(), c.text);
    // Play has to stay enabled and idle here, or the next row's press would be refused before its
    // nickname was looked at.
    EXPECT_TRUE(window_.play_enabled());
    EXPECT_FALSE(window_.launch_busy());
  }
  EXPECT_FALSE(fs::exists(config_.state_dir / "settings.json"));
  EXPECT_EQ(requests_to("/api/auth/me"), 0u);
}

TEST_F(PlayBridgeTest, APlayUsesTheAccountsNameAndTwoPressesSendOneCommand) {
  sign_in("DevPlayer");
  window_.play("SomebodyElse");
  // Nothing has pumped events yet, so the title and the busy flag were set inside play() itself;
  // that is what makes the second press a refusal.
  EXPECT_EQ(window_.stage_title(), "Начало запуска");
  EXPECT_TRUE(window_.launch_busy());
  window_.play("SomebodyElse");  // refused: a launch is busy
  EXPECT_EQ(window_.nickname(), "DevPlayer");
  ASSERT_TRUE(wait_for_rest()) << window_.stage_title().toStdString();
  EXPECT_EQ(window_.stage_title(), "Готово") << window_.log_text().toStdString();
  EXPECT_EQ(requests_to("/api/client-config"), 2u);  // start-up and the one Play
  EXPECT_EQ(settings_->current.username, "DevPlayer");
  // Reads the file back, since the check above sees only the copy in memory.
  EXPECT_EQ(load_settings(config_.state_dir / "settings.json").current.username, "DevPlayer");
  // The status loop wrote the build's version from the client config.
  EXPECT_EQ(window_.game_version().toStdString(), server_->world().minecraft_version);
}

TEST_F(PlayBridgeTest, AStoppedCoreShowsTheSendFailure) {
  // A core whose command processor has ended: its runtime is gone.
  std::optional<launcher_core::CoreHandle> stopped;
  {
    launcher_core::Runtime other;
    {
      auto client = launcher_core::build_http_client(other.executor());
      ASSERT_TRUE(client.has_value());
      launcher_core::CoreConfig config(data_.path() / "other", *client);
      stopped = launcher_core::start_core(std::move(config), other);
    }
    other.shutdown();
  }
  // Only the handler's handle is swapped, after wiring; it takes effect because the handler shares
  // this PlayContext. The memory model and the status forwarding stay on the running core.
  play_->core = *stopped;
  auto sink = std::make_shared<launcher_core::CapturingLogSink>();
  launcher_core::ScopedLogSink scoped(sink);
  sign_in("DevPlayer");
  window_.play("");
  // The send failure arrives after play() has returned, and the opened error details mark its
  // arrival.
  ASSERT_TRUE(pump_until([this] { return window_.error_details_open(); }));
  EXPECT_EQ(window_.stage_title(), "Ошибка конфигурации");
  EXPECT_EQ(window_.stage_description(), "Обработчик запуска недоступен. Перезапустите лаунчер.");
  // Unlike a bad nickname, this failure leaves Play disabled.
  EXPECT_FALSE(window_.play_enabled());
  EXPECT_EQ(window_.failure_reason(), "Ошибка запуска");
  EXPECT_TRUE(window_.log_text().startsWith(
      "Отправка команды запуска\nlauncher core command processor is not running\n"))
      << window_.log_text().toStdString();
  auto failures = sink->events_with_message("failed to send PLAY command");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(*failures[0].field("reason"), "launcher core command processor is not running");
}

}  // namespace
}  // namespace desktop
