// The sign-in controller and its flows on a Qt event loop without a display or QML: the window
// facade, the local server's bot, the real session file with a key of the test's own, short
// polls. The window is observed through its properties and callbacks, the server through its
// request log.

#include "desktop/sign_in/telegram_login.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QVariant>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "core/runtime/log.hpp"
#include "core/tests/scratch_dir.hpp"
#include "core/workflow/core.hpp"
#include "desktop/tests/sign_in/sign_in_support.hpp"
#include "platform/data_protection.hpp"

namespace sign_in_test {
namespace {

namespace fs = std::filesystem;
namespace auth = launcher_core::auth;
using desktop::MainWindow;
using desktop::TelegramLoginController;
using devserver::Faults;
using launcher_core::testing::read_text;
using launcher_core::testing::ScratchDir;
using launcher_core::testing::write_text;

// Matches the creation request as well as those below it; tests add "/" when they mean only
// requests for an existing challenge.
constexpr std::string_view kChallengesPath = "/api/auth/telegram/challenges";
// The idle text of the sign-in screen, shown when no attempt runs and there is no failure to
// report.
const QString kChooseMethod = QStringLiteral("Выберите способ входа в аккаунт.");
const QString kInstructions = QStringLiteral(
    "Откройте бота и подтвердите вход с этим кодом. При первом входе бот поможет выбрать ник. "
    "Ссылка действует 5 минут.");
const QString kSessionEnded =
    QStringLiteral("Сессия истекла или аккаунт заблокирован. Войдите снова.");
const QString kCheckFailed =
    QStringLiteral("Не удалось проверить сессию. Проверьте сеть и повторите вход.");

// Every property write of the window, in order, as "name=value", while this lives.
class WriteLog {
 public:
  explicit WriteLog(MainWindow& window) {
// The window's property list applies this macro to its entries, so a property added to that list
// is recorded without a change here. The value is read back from the window when the signal
// arrives, and QVariant turns it into text: a bool gives "true", a page number "1".
#define SIGN_IN_TEST_RECORD(type, name, default_value)                                           \
  connections_.push_back(                                                                        \
      QObject::connect(&window, &MainWindow::name##_changed, [this, w = &window] {               \
        entries_.push_back(#name "=" + QVariant::fromValue(w->name()).toString().toStdString()); \
      }));
    DESKTOP_MAIN_WINDOW_PROPERTIES(SIGN_IN_TEST_RECORD)
#undef SIGN_IN_TEST_RECORD
  }
  // The slots capture this object, and the window may outlive it, so they are disconnected before
  // the entries go.
  ~WriteLog() {
    for (const auto& connection : connections_) QObject::disconnect(connection);
  }
  WriteLog(const WriteLog&) = delete;
  WriteLog& operator=(const WriteLog&) = delete;

  // Empties the log as it returns it, so the next call gives just the writes made in between.
  std::vector<std::string> take() { return std::exchange(entries_, {}); }

 private:
  std::vector<QMetaObject::Connection> connections_;
  std::vector<std::string> entries_;
};

// Puts a real controller between a window without a display, a local server and a session file in
// a scratch directory. The usual order is serve(), then a saved session if the test wants one,
// then init(), which begins the check of that session; after that the test drives the window and
// waits with wait_until() or settle().
class TelegramLoginTest : public ::testing::Test {
 public:  // the cases of a table reach the fixture through a reference
  TelegramLoginTest() {
    fs::create_directories(dir_ / "state");
    // 20 ms between polls keeps the tests short; the test of the real delay puts
    // kTelegramPollDelay back.
    options_.poll_delay = std::chrono::milliseconds(20);
    options_.store = desktop::default_session_store_options();
    options_.store.key_file = dir_ / "config" / "key";
    // Called with the name of a task. The name is recorded before the test's hook runs, so a task
    // that the hook makes fail by throwing is counted too.
    options_.task_hook = [this](std::string_view task) {
      std::function<void(std::string_view)> hook;
      {
        std::lock_guard lock(hook_mutex_);
        tasks_.emplace_back(task);
        // Copied under the lock and called after it is released: a hook that called tasks() would
        // otherwise deadlock on the mutex, and a slow one would block the test's thread.
        hook = hook_;
      }
      if (hook) hook(task);
    };
    window_.on_play([this](const QString& nickname) { plays_.push_back(nickname); });
  }

  // Takes things down by hand because the hook's mutex, list and function are declared after
  // network_. Left to the implicit order, they would be destroyed while the runtime could still be
  // running tasks that call the hook.
  ~TelegramLoginTest() override {
    controller_.reset();
    window_holder_.reset();
    core_.reset();
    client_.reset();
    network_.reset();  // no task runs any more, nor calls the hook
  }

  // Also builds a new client, since the old one holds the previous server's address. The trailing
  // slash has to match the address in store(), as a session saved for a different address is not
  // used.
  void serve(Faults faults = {}) {
    server_ = start_server(std::move(faults));
    client_.emplace(
        launcher_core::new_telegram_auth_client(network_->api(server_->base_url() + "/")));
  }

  // Reads the address from the running server. A test that stops the server has to take the store,
  // or its path, beforehand.
  launcher_core::SessionStore store() const {
    return {dir_ / "state" / "telegram-session.dat", server_->base_url() + "/"};
  }

  // A saved session is read here, so the file, the options and the server's faults must be in
  // place before the call.
  void init() {
    core_.emplace(launcher_core::start_core(
        launcher_core::CoreConfig(dir_ / "game", client_->api().http_client), network_->runtime()));
    controller_ = desktop::init_telegram_login(window_, network_->runtime(), *client_, *core_,
                                               store(), options_);
  }

  // Runs the event loop until no flow waits and no clean-up request is under way.
  bool settle() {
    return wait_until(
        [&] { return controller_->flows_running() == 0 && controller_->cleanups_running() == 0; });
  }

  // Asks both the window and the client, so a window that looks signed in without a session behind
  // it does not count.
  bool signed_in_fully() const {
    return window_.signed_in() && launcher_core::current_telegram_session(*client_).has_value();
  }

  // Writes a session whose token the server accepts when no fault is set. With another server's
  // address the file is still readable, but the start-up check leaves it alone.
  void save_dev_session(std::string server_url = {}) {
    auto target = store();
    if (!server_url.empty()) target.server_url = std::move(server_url);
    ASSERT_TRUE(launcher_core::save_telegram_session(
        target,
        auth::TelegramSession{"dev-token", 1700000000000, {"dev", "DevPlayer", "registered"}},
        options_.store));
  }

  // Starts an attempt and waits until its code is shown.
  void show_code() {
    // The assertion ends this helper, not the calling test, which goes on after a timeout with the
    // failure already recorded.
    window_.start_telegram_login();
    ASSERT_TRUE(wait_until([&] { return !window_.login_code().isEmpty(); }))
        << window_.auth_message().toStdString();
  }

  // Returns a copy made under the lock, because a task may add its name while the test is reading.
  std::vector<std::string> tasks() {
    std::lock_guard lock(hook_mutex_);
    return tasks_;
  }
  std::size_t task_count(std::string_view name) {
    const auto all = tasks();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), name));
  }
  // Replaces the hook for tasks that start later; one that has already copied the old hook still
  // calls that.
  void set_hook(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(hook_mutex_);
    hook_ = std::move(hook);
  }

  ScratchDir dir_;
  std::unique_ptr<devserver::DevServer> server_;
  // Optional so that the destructor can shut the runtime down before the members declared below it
  // are destroyed.
  std::optional<Network> network_{std::in_place};
  std::optional<launcher_core::TelegramAuthClient> client_;
  std::optional<launcher_core::CoreHandle> core_;
  // Held by pointer so that the destructor can end the window early; window_ refers to the same
  // object and therefore has to come after it.
  std::unique_ptr<MainWindow> window_holder_ = std::make_unique<MainWindow>();
  MainWindow& window_ = *window_holder_;
  desktop::TelegramLoginOptions options_;
  std::shared_ptr<TelegramLoginController> controller_;
  std::vector<QString> plays_;
  std::mutex hook_mutex_;
  std::vector<std::string> tasks_;
  std::function<void(std::string_view)> hook_;
};

// Follows one sign-in from Play to launch and checks the exact order of the window's writes on the
// way.
TEST_F(TelegramLoginTest, PlayWhileSignedOutThenASignInPlaysOnceWithTheNewNickname) {
  serve();
  init();
  EXPECT_EQ(window_.auth_message(), kChooseMethod);
  EXPECT_FALSE(window_.auth_screen_open());
  // The play handler's part of a Play by a signed-out player.
  window_.set_play_after_sign_in(true);
  window_.set_auth_screen_open(true);
  WriteLog writes(window_);
  show_code();
  EXPECT_TRUE(window_.play_after_sign_in()) << "a sign-in that Play started ends with the launch";
  EXPECT_EQ(window_.auth_page(), 1);
  EXPECT_TRUE(window_.auth_busy());
  EXPECT_EQ(window_.auth_message(), kInstructions);
  EXPECT_TRUE(window_.login_link().startsWith(QStringLiteral("https://t.me/")));
  // The start clears play_after_sign_in and then restores it, hence the two writes. The link is
  // written before the code, so it is already there for anyone who reacts to the code.
  EXPECT_EQ(writes.take(), (std::vector<std::string>{
                               "play_after_sign_in=false", "play_after_sign_in=true", "auth_page=1",
                               "auth_busy=true", "auth_message=Создаём запрос входа…",
                               "login_link=" + window_.login_link().toStdString(),
                               "login_code=" + window_.login_code().toStdString(),
                               "auth_message=" + kInstructions.toStdString()}));
  server_->confirm_telegram_challenges();
  ASSERT_TRUE(wait_until([&] { return window_.signed_in(); }));
  // The nickname comes before signed_in, so whoever reacts to the sign-in can read it. The flag
  // that asked for the launch is cleared at the end, which leaves nothing to start a second one.
  EXPECT_EQ(writes.take(), (std::vector<std::string>{
                               "nickname=TgPlayer", "signed_in=true", "auth_screen_open=false",
                               "auth_busy=false", "login_code=", "auth_page=0",
                               "login_link=", "play_enabled=true", "play_after_sign_in=false"}));
  ASSERT_TRUE(settle());
  EXPECT_EQ(plays_, std::vector<QString>{QStringLiteral("TgPlayer")});
  auto session = launcher_core::current_telegram_session(*client_);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user.nickname, "TgPlayer");
  auto saved = launcher_core::load_telegram_session(store(), options_.store);
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ(**saved, *session);
  // The token must not be found in the file as plain text.
  EXPECT_EQ(read_text(store().path).find(session->token), std::string::npos);
  // One GET went out per poll task. The slash at the end of the prefix keeps the creation request
  // out of this count and of the next, which is the single exchange.
  EXPECT_EQ(requests_to(*server_, "/api/auth/telegram/challenges/", "GET").size(),
            task_count("poll_challenge_task"));
  EXPECT_EQ(requests_to(*server_, "/api/auth/telegram/challenges/", "POST").size(), 1u);
  // The pending challenge stays recorded until the next reset, which cancels it.
  ASSERT_TRUE(controller_->pending_challenge());
  window_.sign_out();
  ASSERT_TRUE(settle());
  EXPECT_EQ(requests_to(*server_, "/api/auth/telegram/challenges/", "DELETE").size(), 1u);
}

// The log of the sign-in's events: "message field=value…" per event of the sign-in's target.
std::vector<std::string> sign_in_log(const launcher_core::CapturingLogSink& sink) {
  std::vector<std::string> lines;
  for (const auto& event : sink.events()) {
    if (event.target != "QuorvaleLauncher::sign_in") continue;
    std::string line = event.message;
    for (const auto& field : event.fields) line += " " + field.name + "=" + field.value;
    lines.push_back(line);
  }
  return lines;
}

// Three attempts give seven lines: started, completed and signed out; started and cancelled;
// started and failed.
TEST_F(TelegramLoginTest, TheLogHasEachSignInsStartEndAndFailureCauseButNoSecret) {
  auto sink = std::make_shared<launcher_core::CapturingLogSink>();
  launcher_core::ScopedLogSink scoped(sink);
  serve();
  init();
  show_code();
  // Copied while the attempt is pending, because the secret is needed again for the search at the
  // end. The token is likewise read before the sign-out clears it.
  const auth::TelegramChallenge challenge = *controller_->pending_challenge();
  ASSERT_FALSE(challenge.poll_secret.empty());
  server_->confirm_telegram_challenges();
  ASSERT_TRUE(wait_until([&] { return signed_in_fully(); }));
  const std::string token = launcher_core::current_telegram_session(*client_)->token;
  ASSERT_FALSE(token.empty());
  window_.sign_out();
  ASSERT_TRUE(settle());
  // A second attempt, cancelled while its code is shown.
  show_code();
  window_.cancel_login_request();
  ASSERT_TRUE(settle());
  // A third one with the server gone: the player's text, and the connection's failure beside it.
  const std::string address = server_->base_url();
  server_.reset();
  window_.start_telegram_login();
  ASSERT_TRUE(wait_until([&] { return window_.auth_message_is_error(); }));
  ASSERT_TRUE(settle());

  const auto lines = sign_in_log(*sink);
  ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "Telegram sign-in started");
  EXPECT_EQ(lines[1], "Telegram sign-in completed nickname=TgPlayer");
  EXPECT_EQ(lines[2], "signed out of Telegram");
  EXPECT_EQ(lines[3], "Telegram sign-in started");
  EXPECT_EQ(lines[4], "Telegram sign-in cancelled");
  EXPECT_EQ(lines[5], "Telegram sign-in started");
  const std::string shown = window_.auth_message().toStdString();
  EXPECT_EQ(shown, "Сервис входа недоступен. Проверьте подключение и повторите попытку.");
  // Finding the text at position 0 is a prefix check. What follows the address in the cause is
  // left open.
  EXPECT_EQ(lines[6].rfind("Telegram sign-in failed message=" + shown +
                               " cause=error trying to connect for url (" + address +
                               "/api/auth/telegram/challenges)",
                           0),
            0u)
      << lines[6];

  // No event of any module carries the session token or the poll secret.
  for (const auto& event : sink->events()) {
    std::string text = event.message;
    for (const auto& field : event.fields) text += " " + field.value;
    EXPECT_EQ(text.find(token), std::string::npos) << text;
    EXPECT_EQ(text.find(challenge.poll_secret), std::string::npos) << text;
  }
}

// The cases share one controller and run in order, each starting from the state the one before it
// left.
TEST_F(TelegramLoginTest, AStartIsRefusedWhileBusySignedInOrLaunching) {
  serve();
  save_dev_session();
  Faults slow;
  slow.rules.push_back([] {
    devserver::FaultRule rule;
    rule.path = "/api/auth/me";
    rule.action = devserver::FaultAction::Delay;
    // Holds the reply back for 300 ms, so the check of the saved session is still under way when
    // the first case tries to start.
    rule.delay_ms = 300;
    return rule;
  }());
  server_->set_faults(slow);
  init();
  ASSERT_TRUE(window_.auth_busy());
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"the saved session is being checked", [] {}},
      {"signed in", [&] { ASSERT_TRUE(wait_until([&] { return signed_in_fully(); })); }},
      {"a launch runs",
       [&] {
         // Taken back so that the running launch is the one reason left to refuse the start.
         window_.set_signed_in(false);
         window_.set_launch_busy(true);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const auto attempt = controller_->attempt();
    // Created after the preparation, whose own writes would otherwise be recorded.
    WriteLog writes(window_);
    window_.start_telegram_login();
    EXPECT_EQ(controller_->attempt(), attempt);
    EXPECT_TRUE(writes.take().empty());
  }
  ASSERT_TRUE(settle());
  EXPECT_TRUE(requests_to(*server_, kChallengesPath).empty());
}

TEST_F(TelegramLoginTest, AWhileCodeIsShownANewStartWaitsForCancelOrAFailure) {
  serve();
  init();
  show_code();
  window_.start_telegram_login();
  EXPECT_EQ(requests_to(*server_, kChallengesPath, "POST").size(), 1u);
  window_.cancel_login_request();
  EXPECT_EQ(window_.auth_message(), kChooseMethod);
  EXPECT_TRUE(window_.login_code().isEmpty());
  show_code();
  // Two in total: the first attempt's request and this one's, with none from the start made while
  // the code was shown.
  EXPECT_EQ(requests_to(*server_, kChallengesPath, "POST").size(), 2u);
}

// What has to be undone depends on how far the attempt got: a challenge is deleted, while a
// session that the exchange may already have obtained is logged out.
TEST_F(TelegramLoginTest, CancellingAtEachStepLeavesNothingBehind) {
  struct Case {
    const char* name;
    Faults faults;
    std::function<bool(TelegramLoginTest&)> until;  // when to cancel
    std::string cleanup_method;                     // the clean-up request that must follow
    std::string cleanup_prefix;
  };
  Faults slow_create;
  // An exact path, so creation alone is held for 300 ms. The cancel comes before the reply, and
  // the challenge that the reply brings still has to be deleted.
  slow_create.rules.push_back(devserver::FaultRule{
      std::string(kChallengesPath), false, "POST", devserver::FaultAction::Delay, std::nullopt,
      std::nullopt, std::nullopt, 300, std::nullopt, std::nullopt});
  Faults slow_exchange;
  slow_exchange.telegram.confirm_after_ms = 0;
  // A prefix ending in a slash, limited to POST, which catches the exchange but neither creation
  // nor the polls. With confirmation after 0 ms the attempt gets that far without help from the
  // test.
  slow_exchange.rules.push_back(devserver::FaultRule{
      std::string(kChallengesPath) + "/", true, "POST", devserver::FaultAction::Delay, std::nullopt,
      std::nullopt, std::nullopt, 300, std::nullopt, std::nullopt});
  const Case cases[] = {
      {"while creating", slow_create, [](TelegramLoginTest&) { return true; }, "DELETE",
       std::string(kChallengesPath) + "/"},
      {"while the code is shown",
       {},
       [](TelegramLoginTest& t) { return !t.window_.login_code().isEmpty(); },
       "DELETE",
       std::string(kChallengesPath) + "/"},
      {"while exchanging", slow_exchange,
       [](TelegramLoginTest& t) { return t.task_count("exchange_challenge_task") == 1; }, "POST",
       "/api/auth/logout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TelegramLoginTest& t = *this;
    serve(c.faults);
    init();
    window_.start_telegram_login();
    ASSERT_TRUE(wait_until([&] { return c.until(t); }));
    window_.cancel_login_request();
    // Waits until the clean-up request has an end time, so the server has dealt with it before its
    // state is read below.
    ASSERT_TRUE(wait_until([&] {
      auto cleanups = requests_to(*server_, c.cleanup_prefix, c.cleanup_method);
      return !cleanups.empty() && cleanups.back().end_us != 0;
    }));
    ASSERT_TRUE(settle());
    // A confirmation that arrives after the cancel must change nothing: no sign-in, no session
    // file, no challenge left open.
    server_->confirm_telegram_challenges();
    EXPECT_EQ(window_.auth_message(), kChooseMethod);
    EXPECT_TRUE(window_.login_code().isEmpty());
    EXPECT_FALSE(window_.auth_busy());
    EXPECT_FALSE(signed_in_fully());
    EXPECT_FALSE(fs::exists(store().path));
    const auto state = server_->telegram_state();
    EXPECT_EQ(state.open_challenges, 0u);
    // Compared as counts because the cases differ: where no session was issued, both are zero.
    EXPECT_EQ(state.revoked_sessions, state.issued_sessions);
    controller_.reset();
    std::lock_guard lock(hook_mutex_);
    // The exchange case waits for a task count of exactly 1, so names must not carry over from one
    // case to the next.
    tasks_.clear();
  }
}

TEST_F(TelegramLoginTest, AnExpiredChallengeIsShownThenEndsWithoutAPoll) {
  Faults faults;
  // With a lifetime of 0 the challenge has expired by the time it arrives, so the attempt ends
  // before its first poll.
  faults.telegram.lifetime_ms = 0;
  serve(faults);
  init();
  WriteLog writes(window_);
  window_.start_telegram_login();
  ASSERT_TRUE(wait_until([&] { return !window_.auth_busy(); }));
  EXPECT_EQ(window_.auth_message(),
            QStringLiteral("Время входа истекло. Нажмите «Войти через Telegram» ещё раз."));
  EXPECT_TRUE(window_.auth_message_is_error());
  EXPECT_FALSE(window_.login_code().isEmpty()) << "the failed attempt's code stays";
  // The instructions are replaced by the failure before the test looks at the window again; the
  // recorded writes are the proof that they were shown.
  const auto log = writes.take();
  EXPECT_NE(std::find(log.begin(), log.end(), "auth_message=" + kInstructions.toStdString()),
            log.end());
  ASSERT_TRUE(settle());
  EXPECT_EQ(task_count("poll_challenge_task"), 0u);
  EXPECT_TRUE(requests_to(*server_, std::string(kChallengesPath) + "/").empty());
}

// The fifth poll succeeds and sets the count of failures back to zero. Without that, the sixth
// poll would be the fifth failure and end the attempt.
TEST_F(TelegramLoginTest, FourFailedPollsAreToleratedAndTheFifthInARowEndsTheAttempt) {
  // Polls 1-4: the server fails; 5: "pending"; 6-9: the task fails; 10: the fifth in a row.
  Faults faults;
  faults.rules.push_back(
      status_rule(std::string(kChallengesPath) + "/*", 503, std::nullopt, "GET"));
  // The rule is used up after four GETs, so the fifth gets the server's own answer.
  faults.rules.back().times = 4;
  serve(faults);
  std::atomic<int> polls{0};
  // Counts before it throws, so failing tasks are included. It refers to the local counter, and
  // the settle() below waits the flow out before that counter goes.
  set_hook([&](std::string_view task) {
    if (task != "poll_challenge_task") return;
    if (++polls >= 6) throw std::runtime_error("the poll task fails");
  });
  init();
  window_.start_telegram_login();
  ASSERT_TRUE(wait_until([&] { return window_.auth_message_is_error(); }));
  EXPECT_EQ(window_.auth_message(), QStringLiteral("Связь с сервером потеряна. Повторите вход."));
  ASSERT_TRUE(settle());
  EXPECT_EQ(polls.load(), 10) << "no sixth poll after the fifth failure in a row";
  const auto sent = requests_to(*server_, std::string(kChallengesPath) + "/", "GET");
  // Ten poll tasks but five requests: from the sixth on, the hook throws before anything is sent.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[3].status, 503u);
  EXPECT_EQ(sent[4].status, 200u);
}

// The status is compared exactly: a different case or a trailing space is enough to end the
// attempt, just like a real refusal.
TEST_F(TelegramLoginTest, APollStatusOtherThanPendingOrConfirmedEndsTheAttempt) {
  for (const char* status : {"Pending", "PENDING", "pending ", "rejected", "expired"}) {
    SCOPED_TRACE(status);
    Faults faults;
    faults.rules.push_back(status_rule(std::string(kChallengesPath) + "/*", 200,
                                       std::string(R"({"status":")") + status + "\"}", "GET"));
    serve(faults);
    init();
    window_.start_telegram_login();
    ASSERT_TRUE(wait_until([&] { return window_.auth_message_is_error(); }));
    EXPECT_EQ(window_.auth_message(),
              QStringLiteral("Вход отклонён, отменён или истёк. Создайте новый запрос."));
    ASSERT_TRUE(settle());
    EXPECT_EQ(task_count("exchange_challenge_task"), 0u);
    controller_.reset();
    window_.cancel_login_request();
  }
}

// The refusal comes after the exchange, when the server has already issued a session. It therefore
// has to be revoked there as well as dropped here.
TEST_F(TelegramLoginTest, ARefusedSessionIsNeitherKeptNorLeftValid) {
  struct Case {
    std::string nickname;
    bool failing_save;
    QString message;
  };
  const QString bad_nickname = QStringLiteral("Сервер вернул некорректный ник.");
  // Names of 2 and 17 characters, one with a space and one in Cyrillic fail the nickname check.
  // The last row has a good nickname, so its failure can come from saving alone.
  const Case cases[] = {
      {"ab", false, bad_nickname},
      {std::string(17, 'x'), false, bad_nickname},
      {"Tg Player", false, bad_nickname},
      {"Игрок", false, bad_nickname},
      {"TgPlayer", true, QStringLiteral("Не удалось безопасно сохранить сессию. Повторите вход.")},
  };
  launcher_core::FaultInjectingFileOps failing;
  failing.fail(launcher_core::FaultInjectingFileOps::Call::Create, {.times = -1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nickname);
    Faults faults;
    faults.telegram.confirm_after_ms = 0;
    faults.telegram.nickname = c.nickname;
    serve(faults);
    // Set for both kinds of case, because the options are shared and would keep the failing
    // operations for a later row.
    options_.store.file_ops = c.failing_save ? &failing : &launcher_core::real_file_ops();
    init();
    window_.start_telegram_login();
    ASSERT_TRUE(wait_until([&] { return window_.auth_message_is_error(); }));
    EXPECT_EQ(window_.auth_message(), c.message);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(signed_in_fully());
    EXPECT_TRUE(plays_.empty());
    EXPECT_FALSE(fs::exists(store().path));
    const auto state = server_->telegram_state();
    EXPECT_EQ(state.issued_sessions, 1u);
    EXPECT_EQ(state.revoked_sessions, 1u) << "the issued session was revoked";
    controller_.reset();
    window_.cancel_login_request();
  }
}

// Makes one task per case throw and checks that the player gets the text for that step, not the
// exception's.
TEST_F(TelegramLoginTest, TasksThatFailEndTheirFlowsWithTheirTexts) {
  struct Case {
    std::string task;
    bool saved_session;
    QString message;
  };
  const Case cases[] = {
      {"create_challenge_task", false, QStringLiteral("Не удалось начать вход.")},
      {"exchange_challenge_task", false,
       QStringLiteral("Не удалось получить сессию. Повторите вход.")},
      {"fetch_current_user_task", true, kCheckFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.task);
    Faults faults;
    faults.telegram.confirm_after_ms = 0;
    serve(faults);
    // The file path is the same for all cases, and a file left behind would start a check of its
    // own. It goes before the new one is saved.
    fs::remove(store().path);
    if (c.saved_session) save_dev_session();
    set_hook([name = c.task](std::string_view task) {
      if (task == name) throw std::runtime_error("the task fails");
    });
    init();
    // With a saved session, init() has already started the flow that is to fail.
    if (!c.saved_session) window_.start_telegram_login();
    ASSERT_TRUE(wait_until([&] { return window_.auth_message_is_error(); }));
    EXPECT_EQ(window_.auth_message(), c.message);
    EXPECT_FALSE(window_.auth_busy());
    ASSERT_TRUE(settle());
    EXPECT_FALSE(signed_in_fully());
    controller_.reset();
    window_.cancel_login_request();
  }
}

// Separates three outcomes for the file: kept when the session is accepted, when the check is
// inconclusive or when it belongs to another server; deleted when it cannot be read; deleted when
// the server refuses the session.
TEST_F(TelegramLoginTest, TheSavedSessionIsCheckedAtStartUp) {
  using devserver::AuthMode;
  struct Case {
    const char* name;
    std::function<void(TelegramLoginTest&)> prepare;
    Faults faults;
    bool signed_in;
    QString message;  // empty: the method choice text, no error
    bool file_kept;
    std::size_t me_requests;
  };
  auto with_auth = [](AuthMode mode) {
    Faults faults;
    faults.auth = mode;
    return faults;
  };
  auto with_status = [](unsigned status) {
    Faults faults;
    faults.rules.push_back(status_rule("/api/auth/me", status));
    return faults;
  };
  const QString unreadable =
      QStringLiteral("Не удалось прочитать сохранённую сессию. Войдите снова.");
  // Requests to "/api/auth/me" tell whether the server was asked: 0 where there is no usable
  // session for this server, 1 otherwise. A 500 says nothing about the session, so its file stays,
  // whereas 401, 403 and a ban remove it.
  const Case cases[] = {
      {"no file", [](TelegramLoginTest&) {}, {}, false, {}, false, 0},
      {"an unreadable file",
       [](TelegramLoginTest& t) { write_text(t.store().path, "garbage"); },
       {},
       false,
       unreadable,
       false,
       0},
      {"an empty file",
       [](TelegramLoginTest& t) { write_text(t.store().path, ""); },
       {},
       false,
       unreadable,
       false,
       0},
      {"another user's file",
       [](TelegramLoginTest& t) {
         // Same path and same contents, but saved with a different key file, so this test's key
         // cannot open it.
         launcher_core::SessionStoreOptions other = t.options_.store;
         other.key_file = t.dir_ / "other-user" / "key";
         ASSERT_TRUE(launcher_core::save_telegram_session(
             t.store(), auth::TelegramSession{"dev-token", 1, {"dev", "DevPlayer", "registered"}},
             other));
       },
       {},
       false,
       unreadable,
       false,
       0},
      {"accepted", [](TelegramLoginTest& t) { t.save_dev_session(); }, {}, true, {}, true, 1},
      {"another nickname now",
       [](TelegramLoginTest& t) { t.save_dev_session(); },
       with_auth(AuthMode::OtherNickname),
       true,
       {},
       true,
       1},
      {"401", [](TelegramLoginTest& t) { t.save_dev_session(); }, with_auth(AuthMode::Unauthorized),
       false, kSessionEnded, false, 1},
      {"403", [](TelegramLoginTest& t) { t.save_dev_session(); }, with_status(403), false,
       kSessionEnded, false, 1},
      {"banned", [](TelegramLoginTest& t) { t.save_dev_session(); }, with_auth(AuthMode::Banned),
       false, kSessionEnded, false, 1},
      {"500", [](TelegramLoginTest& t) { t.save_dev_session(); }, with_status(500), false,
       kCheckFailed, true, 1},
      {"another server's session",
       [](TelegramLoginTest& t) { t.save_dev_session("https://other.example/"); },
       {},
       false,
       {},
       true,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes before the preparation, which saves the session under the address of the server now
    // running.
    serve(c.faults);
    fs::remove(store().path);
    c.prepare(*this);
    // Kept to show that a file left in place after a failed or skipped check has not been
    // rewritten.
    const std::string before = fs::exists(store().path) ? read_text(store().path) : "";
    init();
    ASSERT_TRUE(settle());
    EXPECT_EQ(signed_in_fully(), c.signed_in);
    EXPECT_FALSE(window_.auth_busy());
    EXPECT_FALSE(window_.auth_screen_open());
    if (c.message.isEmpty()) {
      EXPECT_FALSE(window_.auth_message_is_error()) << window_.auth_message().toStdString();
    } else {
      EXPECT_EQ(window_.auth_message(), c.message);
      EXPECT_TRUE(window_.auth_message_is_error());
    }
    EXPECT_EQ(fs::exists(store().path), c.file_kept);
    EXPECT_EQ(requests_to(*server_, "/api/auth/me").size(), c.me_requests);
    EXPECT_TRUE(requests_to(*server_, kChallengesPath).empty());
    if (c.signed_in) {
      // The server's current nickname wins over the saved one and is written back: with
      // OtherNickname both the window and the file end up with "OtherDevPlayer".
      const std::string nickname =
          c.faults.auth == AuthMode::OtherNickname ? "OtherDevPlayer" : "DevPlayer";
      EXPECT_EQ(window_.nickname().toStdString(), nickname);
      EXPECT_EQ((*launcher_core::load_telegram_session(store(), options_.store))->user.nickname,
                nickname);
    } else if (c.file_kept) {
      EXPECT_EQ(read_text(store().path), before);
    }
    // Signed out again for the next case, without telling the server.
    launcher_core::set_telegram_session(*client_, std::nullopt);
    window_.set_signed_in(false);
    window_.set_nickname({});
    // The window is shared by all cases, and an error left from one would fail the next that
    // expects none.
    window_.set_auth_message_is_error(false);
    controller_.reset();
  }
}

TEST_F(TelegramLoginTest, AStartUpCheckWithoutAServerKeepsTheFile) {
  serve();
  save_dev_session();
  const fs::path file = store().path;
  const std::string before = read_text(file);
  // Taken while the server exists, since store() asks it for the address. For the same reason the
  // steps of init() are written out below with this copy.
  const launcher_core::SessionStore saved_for = store();
  server_.reset();
  core_.emplace(launcher_core::start_core(
      launcher_core::CoreConfig(dir_ / "game", client_->api().http_client), network_->runtime()));
  controller_ = desktop::init_telegram_login(window_, network_->runtime(), *client_, *core_,
                                             saved_for, options_);
  ASSERT_TRUE(settle());
  EXPECT_EQ(window_.auth_message(), kCheckFailed);
  EXPECT_EQ(read_text(file), before);
  EXPECT_FALSE(signed_in_fully());
}

// The reply would accept the session, but it arrives after the player has left, so it may neither
// sign them in nor touch the file.
TEST_F(TelegramLoginTest, LeavingDuringTheStartUpCheckKeepsTheFileAndSignsNobodyIn) {
  Faults faults;
  faults.rules.push_back(devserver::FaultRule{
      "/api/auth/me", false, std::nullopt, devserver::FaultAction::Delay, std::nullopt,
      std::nullopt, std::nullopt, 300, std::nullopt, std::nullopt});
  serve(faults);
  save_dev_session();
  const std::string before = read_text(store().path);
  init();
  // Shows that the check has begun and is waiting for its reply, held back for 300 ms, when the
  // player leaves.
  ASSERT_TRUE(window_.auth_busy());
  window_.leave_sign_in();
  ASSERT_TRUE(settle());
  EXPECT_EQ(requests_to(*server_, "/api/auth/me").size(), 1u);
  EXPECT_FALSE(signed_in_fully());
  EXPECT_EQ(window_.auth_message(), kChooseMethod);
  EXPECT_EQ(read_text(store().path), before);
}

// Three sign-outs: with the server answering, with it gone, and with it gone while a new attempt
// follows at once.
TEST_F(TelegramLoginTest, SignOutIsLocalAtOnceAndTheServerIsToldAfterwards) {
  const QString unconfirmed = QStringLiteral(
      "Вы вышли на этом устройстве. Серверный отзыв сессии не подтверждён: проверьте сеть.");
  // The server answers.
  serve();
  save_dev_session();
  init();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(signed_in_fully());
  window_.sign_out();
  // These checks run before the event loop gets a turn, so sign_out() itself must have done all of
  // this without waiting for the network.
  EXPECT_FALSE(window_.signed_in());
  EXPECT_TRUE(window_.auth_screen_open());
  EXPECT_TRUE(window_.nickname().isEmpty());
  EXPECT_FALSE(launcher_core::current_telegram_session(*client_));
  EXPECT_FALSE(fs::exists(store().path));
  ASSERT_TRUE(settle());
  const auto logouts = requests_to(*server_, "/api/auth/logout", "POST");
  ASSERT_EQ(logouts.size(), 1u);
  // The local session is cleared before the request goes out, yet the request still has to carry
  // the old token.
  EXPECT_EQ(logouts[0].authorization, "dev-token");
  EXPECT_FALSE(window_.auth_message_is_error());

  // The server is gone: signed out at once, the warning when the logout fails.
  save_dev_session();
  controller_.reset();
  init();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(signed_in_fully());
  const fs::path file = store().path;
  server_.reset();  // every connection closed: nothing answers
  window_.sign_out();
  EXPECT_FALSE(window_.signed_in());
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(settle());
  EXPECT_EQ(window_.auth_message(), unconfirmed);
  EXPECT_TRUE(window_.auth_message_is_error());

  // ...unless a new attempt began before the logout failed.
  serve();
  save_dev_session();
  controller_.reset();
  init();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(signed_in_fully());
  server_.reset();
  window_.sign_out();
  // The new attempt fails too, as the server is gone. Its own message has to stay, and the older
  // logout's warning must not replace it.
  window_.start_telegram_login();
  ASSERT_TRUE(settle());
  EXPECT_NE(window_.auth_message(), unconfirmed);
  EXPECT_EQ(window_.auth_message().toStdString(),
            launcher_core::TelegramAuthError(launcher_core::TelegramAuthError::Network).message());
}

TEST_F(TelegramLoginTest, SignOutDuringALaunchDoesNothing) {
  serve();
  save_dev_session();
  init();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(signed_in_fully());
  window_.set_launch_busy(true);
  // Starts after the launch flag is set, so an empty log means that the sign-out wrote nothing.
  WriteLog writes(window_);
  window_.sign_out();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(writes.take().empty());
  EXPECT_TRUE(signed_in_fully());
  EXPECT_TRUE(fs::exists(store().path));
  EXPECT_TRUE(requests_to(*server_, "/api/auth/logout").empty());
}

// When removal fails, the file is cut to 0 bytes, so the session is gone from the disk even though
// the file is still there.
TEST_F(TelegramLoginTest, ASessionFileThatCannotBeDeletedIsEmptied) {
  serve();
  save_dev_session();
  launcher_core::FaultInjectingFileOps undeletable;
  undeletable.fail(launcher_core::FaultInjectingFileOps::Call::Remove, {.times = -1});
  // The controller gets the options in init(), so the failing operations have to be set first.
  options_.store.file_ops = &undeletable;
  init();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(signed_in_fully());
  window_.sign_out();
  EXPECT_FALSE(window_.signed_in());
  EXPECT_EQ(window_.auth_message(),
            QStringLiteral("Сессия отключена, но её файл не удалось удалить. Проверьте права на "
                           "папку данных."));
  ASSERT_TRUE(fs::exists(store().path));
  EXPECT_EQ(fs::file_size(store().path), 0u);
  ASSERT_TRUE(settle());
  // The next start cannot read the emptied file: no session, no check with the server, and the
  // player is asked to sign in again.
  controller_.reset();
  window_.set_auth_message_is_error(false);
  init();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(signed_in_fully());
  EXPECT_TRUE(window_.auth_message_is_error());
  EXPECT_EQ(window_.auth_message(),
            QStringLiteral("Не удалось прочитать сохранённую сессию. Войдите снова."));
  // The one request is from the first start; the second start found nothing to check.
  EXPECT_EQ(requests_to(*server_, "/api/auth/me").size(), 1u);
}

// Puts a script named xdg-open first in PATH and compares what it was given with the link in the
// window.
TEST_F(TelegramLoginTest, OpenBotHandsExactlyTheShownLinkToTheSystem) {
  const fs::path bin = dir_ / "bin";
  const fs::path opened = dir_ / "opened.txt";
  // printf writes one line per argument, so a file with the link and a single newline proves one
  // call with one argument. The earlier call without a challenge would have added a line.
  write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  // Copied before PATH changes, because setenv may invalidate the pointer that getenv returned.
  const std::string saved_path = old_path != nullptr ? old_path : "";
  ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  // Restores PATH in a destructor, so it also happens when a fatal assertion leaves the test
  // early.
  struct RestorePath {
    std::string path;
    ~RestorePath() { ::setenv("PATH", path.c_str(), 1); }
  } restore{saved_path};

  serve();
  init();
  window_.open_bot();  // no challenge yet: nothing
  show_code();
  window_.open_bot();
  // Waits for the final newline, as the file exists before the script has finished writing it.
  ASSERT_TRUE(wait_until([&] { return fs::exists(opened) && read_text(opened).ends_with("\n"); }));
  EXPECT_EQ(read_text(opened), window_.login_link().toStdString() + "\n");
  window_.cancel_login_request();
  ASSERT_TRUE(settle());
}

TEST_F(TelegramLoginTest, TheFirstPollWaitsTwoSeconds) {
  serve();
  // The real delay in place of the 20 ms, set before init() hands the options over.
  options_.poll_delay = desktop::kTelegramPollDelay;
  init();
  show_code();
  ASSERT_TRUE(wait_until(
      [&] { return !requests_to(*server_, std::string(kChallengesPath) + "/", "GET").empty(); }));
  const auto created = requests_to(*server_, kChallengesPath, "POST");
  const auto polled = requests_to(*server_, std::string(kChallengesPath) + "/", "GET");
  ASSERT_EQ(created.size(), 1u);
  ASSERT_NE(created[0].end_us, 0u);
  // Log times are in microseconds, so 2'000'000 is two seconds, counted from the end of the
  // creation reply to the start of the first poll.
  EXPECT_GE(polled[0].start_us, created[0].end_us + 2'000'000);
  window_.cancel_login_request();
  ASSERT_TRUE(settle());
}

// Builds its own network, client, window and controller in an inner scope, so it can destroy them
// in the middle of a request while the server and the task list live on.
TEST_F(TelegramLoginTest, ClosingTheWindowMidPollOrMidExchangeDropsTheFlows) {
  for (const bool exchanging : {false, true}) {
    SCOPED_TRACE(exchanging ? "mid-exchange" : "mid-poll");
    Faults faults;
    if (exchanging) {
      faults.telegram.confirm_after_ms = 0;
      // The exchange gets no reply, so the flow is sure to be waiting when the window closes.
      faults.rules.push_back(devserver::FaultRule{
          std::string(kChallengesPath) + "/", true, "POST", devserver::FaultAction::Stall,
          std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    }
    serve(faults);
    {
      Network network;  // shut down last, with the requests still under way
      auto client = launcher_core::new_telegram_auth_client(network.api(server_->base_url() + "/"));
      auto window = std::make_unique<MainWindow>();
      auto core = launcher_core::start_core(
          launcher_core::CoreConfig(dir_ / "game", client.api().http_client), network.runtime());
      auto controller =
          desktop::init_telegram_login(*window, network.runtime(), client, core, store(), options_);
      window->start_telegram_login();
      const std::string prefix = std::string(kChallengesPath) + "/";
      ASSERT_TRUE(wait_until([&] {
        return exchanging ? task_count("exchange_challenge_task") > 0
                          : !requests_to(*server_, prefix, "GET").empty();
      }));
      // The flow must still be waiting here, or the teardown below would have nothing to drop.
      EXPECT_EQ(controller->flows_running(), 1u);
      controller.reset();
      window.reset();  // the flows go with it, unresumed
      // The runtime then shuts down with the requests still under way.
    }
    // A dropped flow does not go on to save a session, nor does it send a logout.
    EXPECT_FALSE(fs::exists(store().path));
    EXPECT_TRUE(requests_to(*server_, "/api/auth/logout").empty());
    std::lock_guard lock(hook_mutex_);
    // The next round must not see this round's task names.
    tasks_.clear();
  }
}

}  // namespace
}  // namespace sign_in_test
