// The whole program on a real X server against the local server: start-up with a saved session.
// The test starts its own Xvfb (-displayfd) and runs the program's start-up in this process, so it
// can read the window once the start-up check has settled and close it.
//
// With QUORVALE_SCREENSHOTS=DIR the title bar of the restored session is also written to
// DIR/title_bar_session_restored.png (the reviewed copy lives in docs/screenshots/).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <filesystem>
#include <map>

#include "core/auth/session_store.hpp"
#include "core/tests/scratch_dir.hpp"
#include "desktop/shell/app_context.hpp"
#include "desktop/shell/launcher.hpp"
#include "desktop/window/main_window_view.hpp"
#include "desktop/sign_in/telegram_login.hpp"
#include "desktop/tests/support/xvfb_display.hpp"
#include "platform/data_protection.hpp"
#include "tools/devserver/server.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;
namespace auth = launcher_core::auth;
using launcher_core::testing::read_text;
using launcher_core::testing::ScratchDir;

constexpr int kDeadlineMs = 90000;  // only guards against a hang

// The item of this name below `root`, through the visual children.
QQuickItem* find_item(QQuickItem* root, const QString& name) {
  // Depth first, with `root` itself checked before its children; the first match wins and null
  // means there is none.
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = find_item(child, name)) return found;
  }
  return nullptr;
}

// The tests look for these values again: the server must receive this token, and the account card
// must show "DevPlayer".
const auth::TelegramSession kSaved{"dev-token", 1700000000000, {"dev", "DevPlayer", "registered"}};

// The session binding as an earlier version wrote it: the built-in server's URL, serialised.
TEST(SessionLocation, TheBuiltInServerIsBoundAsItsSerialisedUrl) {
  ScratchDir dir;
  AppConfigSources sources;
  // The config is read through these callbacks, so the variables of the test process play no part;
  // every name but the data folder counts as unset.
  sources.environment = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "LAUNCHER_DATA_DIR") return dir.path().string();
    return std::nullopt;
  };
  sources.executable_path = [&]() -> std::expected<fs::path, std::error_code> {
    return dir / "QuorvaleLauncher";
  };
  sources.current_directory = dir.path();
  // The first pass has no config file; the second writes one naming another address. Both must end
  // at the same built-in URL and the same session path.
  for (const char* former : {"", "http://198.51.100.24:8080/"}) {
    SCOPED_TRACE(former);
    if (*former != '\0') {
      launcher_core::testing::write_text(dir / "launcher-config.json",
                                         std::string("{\"server_url\":\"") + former + "\"}");
    }
    auto config = load_app_config(sources);
    ASSERT_TRUE(config) << config.error().message();
    const SessionLocation location = session_location_for(*config);
    EXPECT_EQ(location.server_url, "https://launcher.quorvale.net/");
    EXPECT_EQ(location.path, config->state_dir / "telegram-session.dat");
  }
  // A session saved for the former address is still the player's.
  const auto options = default_session_store_options();
  EXPECT_TRUE(launcher_core::session_server_accepted("http://198.51.100.24:8080",
                                                     "https://launcher.quorvale.net/", options));
}

// The launcher runs inside the test process, so its environment is prepared by changing this
// process's variables before the start, and TearDown puts back those changed through set().
class ProgramXvfbTest : public testing::Test {
 protected:
  void SetUp() override {
    // start() reports a failure as text; an empty string means the display is up and has a name.
    const std::string failure = xvfb_.start();
    ASSERT_TRUE(failure.empty()) << failure;
    set("DISPLAY", xvfb_.name().toStdString());
    set("QT_QPA_PLATFORM", "xcb");
    set("QT_QUICK_BACKEND", "software");
    set("XDG_RUNTIME_DIR", (dir_ / "runtime").string());
    set("XDG_CONFIG_HOME", (dir_ / "config").string());
    ::unsetenv("WAYLAND_DISPLAY");
    fs::create_directories(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_environment_) {
      // A variable that did not exist before is unset again, not left behind as an empty string.
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    xvfb_.stop();
  }

  void set(const std::string& name, const std::string& value) {
    // Only the first call for a name records the old value; a later one would otherwise save the
    // test's own value as the original.
    if (!saved_environment_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
      saved_environment_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  // Has to run before run_program(), which takes the address from server_. The ASSERTs leave only
  // this function, not the test that called it.
  void serve(devserver::Faults faults = {}) {
    auto world = devserver::small_test_world();
    ASSERT_TRUE(world) << world.error();
    devserver::ServerOptions options;
    options.faults = std::move(faults);
    auto started = devserver::DevServer::start(*world, std::move(options));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  fs::path session_file() const { return dir_ / "data" / "state" / "telegram-session.dat"; }

  // Saves the development session as the program would have for `server_url`.
  void save_session(const std::string& server_url) {
    fs::create_directories(session_file().parent_path());
    launcher_core::SessionStoreOptions options = default_session_store_options();
    // Lies below the folder set as XDG_CONFIG_HOME, so that the launcher started later in this
    // process finds the key the session was protected with.
    options.key_file = dir_ / "config" / "QuorvaleLauncher" / "data-protection.key";
    ASSERT_TRUE(
        launcher_core::save_telegram_session({session_file(), server_url}, kSaved, options));
  }

  // Plain copies of what the window showed, since the view is gone once run_launcher returns.
  // `settled` stays false when the deadline closed the window, so the tests assert it before they
  // look at the rest.
  struct Seen {
    bool settled = false;
    bool signed_in = false;
    QString card_title;
    QString auth_message;
    bool auth_message_is_error = false;
    QImage title_bar;
  };

  // Starts the program against the local server and closes its window once the start-up check
  // has settled (nothing busy any more).
  Seen run_program() {
    Seen seen;
    LauncherHooks hooks;
    AppConfigSources sources;
    const std::string server = server_->base_url();
    const std::string data = (dir_ / "data").string();
    // Gives the program just the server address and the data folder, captured by value because the
    // callback is moved into the hooks.
    sources.environment = [server, data](const std::string& name) -> std::optional<std::string> {
      if (name == "LAUNCHER_SERVER_URL") return server;
      if (name == "LAUNCHER_DATA_DIR") return data;
      return std::nullopt;
    };
    const fs::path exe = dir_ / "bin" / "QuorvaleLauncher";
    sources.executable_path = [exe]() -> std::expected<fs::path, std::error_code> { return exe; };
    sources.current_directory = dir_.path();
    hooks.config_sources = std::move(sources);
    hooks.instance_folder = dir_ / "runtime";
    // Sets up two timers before the event loop starts: one polls for the settled state, the other
    // limits the wait. Both are children of the window and go with it. `seen` may be captured by
    // reference because run_launcher returns only after the loop has ended.
    hooks.before_event_loop = [&seen](MainWindowView& view) {
      auto* check = new QTimer(&view.window());
      auto* deadline = new QTimer(&view.window());
      QObject::connect(check, &QTimer::timeout, [&seen, &view, check] {
        MainWindow& window = view.main_window();
        auto* card = find_item(view.window().contentItem(), QStringLiteral("accountCard"));
        // Any of these means the next tick looks again: a sign-in check under way, a card not
        // created yet, or a window not yet exposed and so with nothing to grab.
        if (window.auth_busy() || card == nullptr || !view.window().isExposed()) return;
        const QString title = card->property("titleText").toString();
        // The sign-in state can change before the card's text does; reading then would record the
        // old title.
        if (window.signed_in() && title != window.nickname()) return;  // not drawn yet
        // Stopped first, so that no further tick can take the readings a second time.
        check->stop();
        seen.settled = true;
        seen.signed_in = window.signed_in();
        seen.card_title = title;
        seen.auth_message = window.auth_message();
        seen.auth_message_is_error = window.auth_message_is_error();
        const QImage image = view.window().grabWindow();
        const qreal scale = view.window().devicePixelRatio();
        // The grabbed image is in device pixels: at a scale of 2 the 60 units of the title bar are
        // 120 rows.
        seen.title_bar = image.copy(0, 0, image.width(), static_cast<int>(60 * scale));
        // Closing the window ends the event loop, which lets run_launcher return.
        view.window().close();
      });
      // Records what was still open and closes the window too, so a start that never settles fails
      // the test instead of blocking it.
      QObject::connect(deadline, &QTimer::timeout, [&view] {
        auto* card = find_item(view.window().contentItem(), QStringLiteral("accountCard"));
        ADD_FAILURE() << "not settled: busy " << view.main_window().auth_busy() << ", card "
                      << (card != nullptr) << ", exposed " << view.window().isExposed()
                      << ", signed in " << view.main_window().signed_in();
        view.window().close();
      });
      check->start(50);
      deadline->setSingleShot(true);
      deadline->start(kDeadlineMs);
    };
    // Blocks until one of the two timers has closed the window; both ways must end with code 0.
    EXPECT_EQ(run_launcher({}, std::move(hooks)), 0);
    return seen;
  }

  // Matches by prefix, so "/api/auth/" covers the session check as well as the sign-in challenge;
  // a true comparison adds one.
  std::size_t requests_to(std::string_view prefix) const {
    std::size_t count = 0;
    for (const auto& record : server_->requests()) count += record.path.starts_with(prefix);
    return count;
  }

  ScratchDir dir_;
  desktop_test::XvfbDisplay xvfb_;
  std::unique_ptr<devserver::DevServer> server_;
  std::map<std::string, std::optional<std::string>> saved_environment_;
};

TEST_F(ProgramXvfbTest, ASavedSessionIsRestoredAfterTheServerConfirmsIt) {
  serve();
  // The slash makes this the serialised form of the URL, the form in which the program binds a
  // session to its server.
  save_session(server_->base_url() + "/");
  const Seen seen = run_program();
  ASSERT_TRUE(seen.settled);
  EXPECT_TRUE(seen.signed_in);
  EXPECT_EQ(seen.card_title, QStringLiteral("DevPlayer"));
  EXPECT_FALSE(seen.auth_message_is_error) << seen.auth_message.toStdString();
  // Counted by hand here, because each matching request must also carry the saved token.
  std::size_t checks = 0;
  for (const auto& record : server_->requests()) {
    if (record.path != "/api/auth/me") continue;
    ++checks;
    EXPECT_EQ(record.authorization, "dev-token");
  }
  EXPECT_EQ(checks, 1u);
  EXPECT_EQ(requests_to("/api/auth/telegram/"), 0u) << "no challenge";
  EXPECT_TRUE(fs::exists(session_file()));
  ASSERT_FALSE(seen.title_bar.isNull());
  // The picture is written only when the variable is set; a normal run leaves no file.
  if (const char* folder = std::getenv("QUORVALE_SCREENSHOTS")) {
    EXPECT_TRUE(seen.title_bar.save(
        QString::fromStdString((fs::path(folder) / "title_bar_session_restored.png").string())));
  }
}

TEST_F(ProgramXvfbTest, ARefusedSessionIsRemovedAndNobodySignedIn) {
  devserver::Faults faults;
  // The server turns the saved token down, so the one check request is sent and refused.
  faults.auth = devserver::AuthMode::Unauthorized;
  serve(faults);
  save_session(server_->base_url() + "/");
  // Makes sure the file was there to begin with; otherwise its absence at the end would prove
  // nothing.
  ASSERT_TRUE(fs::exists(session_file()));
  const Seen seen = run_program();
  ASSERT_TRUE(seen.settled);
  EXPECT_FALSE(seen.signed_in);
  EXPECT_EQ(seen.card_title, QStringLiteral("Войти в аккаунт"));
  EXPECT_EQ(seen.auth_message,
            QStringLiteral("Сессия истекла или аккаунт заблокирован. Войдите снова."));
  EXPECT_EQ(requests_to("/api/auth/me"), 1u);
  EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(ProgramXvfbTest, AnotherServersSessionIsNeitherSentNorRemoved) {
  serve();
  // The session is valid in itself but bound to an address other than the running server's.
  save_session("https://other.example/");
  const std::string before = read_text(session_file());
  const Seen seen = run_program();
  ASSERT_TRUE(seen.settled);
  EXPECT_FALSE(seen.signed_in);
  EXPECT_FALSE(seen.auth_message_is_error);
  // Neither the check nor a challenge was sent, so the token did not reach this server.
  EXPECT_EQ(requests_to("/api/auth/"), 0u);
  // Compares the content, so a file that was removed and written anew with other bytes would fail
  // too.
  EXPECT_EQ(read_text(session_file()), before);
}

}  // namespace
}  // namespace desktop
