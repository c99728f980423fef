/*
 * Signs the player in through a server challenge, keeps the resulting session on disk and in the
 * client, and checks a saved session at start-up. Each network request is a task on the runtime; a
 * flow on the window's task host awaits it and then updates the controller and the window. The
 * attempt number ties them together: a reset raises it, and a sign-in flow compares it with the
 * number it started with after each await, so a late answer is dropped or its server-side remains
 * are cleaned up. Failures of an attempt pass through one place that logs the cause and shows the
 * player a text.
 */
#include "desktop/sign_in/telegram_login.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <fstream>
#include <variant>

#include "core/auth/offline.hpp"
#include "core/errors/cause_chain.hpp"
#include "core/runtime/log.hpp"
#include "desktop/shell/app_config.hpp"
#include "desktop/shell/open_url.hpp"

namespace desktop {

namespace asio = boost::asio;
namespace auth = launcher_core::auth;
using launcher_core::ApiClient;
using launcher_core::TelegramAuthError;

// The texts of the sign-in, as the player reads them.
namespace text {
constexpr std::string_view kChooseMethod = "Выберите способ входа в аккаунт.";
constexpr std::string_view kCheckingSaved = "Проверяем сохранённую сессию…";
constexpr std::string_view kCreating = "Создаём запрос входа…";
constexpr std::string_view kInstructions =
    "Откройте бота и подтвердите вход с этим кодом. При первом входе бот поможет выбрать ник. "
    "Ссылка действует 5 минут.";
constexpr std::string_view kStartFailed = "Не удалось начать вход.";
constexpr std::string_view kExpired =
    "Время входа истекло. Нажмите «Войти через Telegram» ещё раз.";
constexpr std::string_view kConnectionLost = "Связь с сервером потеряна. Повторите вход.";
constexpr std::string_view kRejected = "Вход отклонён, отменён или истёк. Создайте новый запрос.";
constexpr std::string_view kExchangeFailed = "Не удалось получить сессию. Повторите вход.";
constexpr std::string_view kBadNickname = "Сервер вернул некорректный ник.";
constexpr std::string_view kSaveFailed = "Не удалось безопасно сохранить сессию. Повторите вход.";
constexpr std::string_view kSessionEnded =
    "Сессия истекла или аккаунт заблокирован. Войдите снова.";
constexpr std::string_view kCheckFailed =
    "Не удалось проверить сессию. Проверьте сеть и повторите вход.";
constexpr std::string_view kUnreadable = "Не удалось прочитать сохранённую сессию. Войдите снова.";
constexpr std::string_view kLogoutUnconfirmed =
    "Вы вышли на этом устройстве. Серверный отзыв сессии не подтверждён: проверьте сеть.";
constexpr std::string_view kFileNotDeleted =
    "Сессия отключена, но её файл не удалось удалить. Проверьте права на папку данных.";
}  // namespace text

namespace {

constexpr std::string_view kSignInLogTarget = "QuorvaleLauncher::sign_in";
constexpr std::string_view kNoResult = "the request task ended without a result";

// What made a shown failure happen, for the log: the error's own text when the player was shown
// another one, its causes, and what failed underneath a sign-in request; the error's kind when
// it has nothing more to say.
std::string failure_cause(std::string_view shown, const launcher_core::Error& error) {
  // The error's own message is left out when the player already saw it. Shown "A" with message "B"
  // and cause "C" gives "B: C"; shown "B" gives just "C". Callers that pass an empty shown text
  // get the message as well.
  std::string text = error.message() != shown ? error.message() : std::string();
  const auto append = [&text](const std::string& more) {
    if (!more.empty()) text += text.empty() ? more : ": " + more;
  };
  append(launcher_core::format_cause_chain(error));
  // Only sign-in errors carry a detail, the lower-level error behind the request; its message and
  // causes follow those of the outer error.
  if (const auto* request = dynamic_cast<const TelegramAuthError*>(&error)) {
    if (const launcher_core::Error* detail = request->detail()) {
      append(detail->message());
      append(launcher_core::format_cause_chain(*detail));
    }
  }
  return text.empty() ? error.debug() : text;
}

QString q(std::string_view text) {
  // The length is passed on because a string_view need not end with a null character.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What a request task needs besides its own values.
struct TaskSettings {
  // The settings are copied out of the controller for each task, so a running task does not read
  // the controller's fields.
  launcher_core::TelegramRequestLimits limits;
  // The wait before each poll request, not after it.
  std::chrono::milliseconds poll_delay;
  // Called with the task's name as its body starts; it may be empty, and then nothing is called.
  std::function<void(std::string_view)> hook;

  void enter(std::string_view task) const {
    if (hook) hook(task);
  }
};

// ---------------------------------------------------------------------------------------------
// The request tasks: each performs one operation of the sign-in client and ends.

template <class T>
using Result = std::expected<T, TelegramAuthError>;

// The task parameters are taken by value because an asio coroutine does not start its body at the
// call: a reference could be dangling by the time it is spawned and run.
asio::awaitable<Result<auth::TelegramUser>> fetch_current_user_task(ApiClient api,
                                                                    std::string token,
                                                                    TaskSettings settings) {
  settings.enter("fetch_current_user_task");
  co_return co_await launcher_core::fetch_telegram_user(std::move(api), std::move(token),
                                                        settings.limits);
}

asio::awaitable<Result<auth::TelegramChallenge>> create_challenge_task(ApiClient api,
                                                                       TaskSettings settings) {
  settings.enter("create_challenge_task");
  co_return co_await launcher_core::create_telegram_challenge(std::move(api), settings.limits);
}

asio::awaitable<Result<auth::Status>> poll_challenge_task(ApiClient api,
                                                          auth::TelegramChallenge challenge,
                                                          TaskSettings settings) {
  settings.enter("poll_challenge_task");
  // Waiting inside the task spares the polling loop a delay of its own, so the pause also
  // separates a failed poll from the next one. With use_awaitable a cancelled wait throws, and the
  // request is then not sent.
  asio::steady_timer timer(co_await asio::this_coro::executor, settings.poll_delay);
  co_await timer.async_wait(asio::use_awaitable);
  co_return co_await launcher_core::poll_telegram_challenge(std::move(api), std::move(challenge),
                                                            settings.limits);
}

asio::awaitable<Result<auth::TelegramSession>> exchange_challenge_task(
    ApiClient api, auth::TelegramChallenge challenge, TaskSettings settings) {
  settings.enter("exchange_challenge_task");
  co_return co_await launcher_core::exchange_telegram_challenge(
      std::move(api), std::move(challenge), settings.limits);
}

asio::awaitable<Result<void>> logout_task(ApiClient api, std::string token, TaskSettings settings) {
  settings.enter("logout_task");
  co_return co_await launcher_core::logout_telegram_session(std::move(api), std::move(token),
                                                            settings.limits);
}

// The three clean-up tasks, whose outcome nobody reads: deleting the challenge of an abandoned
// or stale attempt, and revoking a session that nobody holds.
asio::awaitable<std::monostate> discard_stale_challenge_task(ApiClient api,
                                                             auth::TelegramChallenge challenge,
                                                             TaskSettings settings) {
  settings.enter("discard_stale_challenge_task");
  co_await launcher_core::delete_telegram_challenge(std::move(api), std::move(challenge),
                                                    settings.limits);
  // The empty value gives the clean-up tasks one common result type, which is what spawn_cleanup
  // takes.
  co_return std::monostate{};
}

asio::awaitable<std::monostate> cancel_challenge_task(ApiClient api,
                                                      auth::TelegramChallenge challenge,
                                                      TaskSettings settings) {
  settings.enter("cancel_challenge_task");
  co_await launcher_core::delete_telegram_challenge(std::move(api), std::move(challenge),
                                                    settings.limits);
  co_return std::monostate{};
}

asio::awaitable<std::monostate> revoke_stale_session_task(ApiClient api, std::string token,
                                                          TaskSettings settings) {
  // This sends the same request as logout_task, but drops the answer: the player has no part in
  // this session and is told nothing if the revocation fails.
  settings.enter("revoke_stale_session_task");
  (void)co_await launcher_core::logout_telegram_session(std::move(api), std::move(token),
                                                        settings.limits);
  co_return std::monostate{};
}

std::uint64_t system_now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time, making any challenge look expired. Zero is returned instead.
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace

// The controller's state, for the operations and flows of this file.
struct TelegramLoginAccess {
  using Controller = TelegramLoginController;
  using Pointer = std::shared_ptr<Controller>;

  static TaskSettings settings(const Controller& c) {
    return TaskSettings{c.client_.limits(), c.options_.poll_delay, c.options_.task_hook};
  }
  static ApiClient api(const Controller& c) { return c.client_.api(); }
  static std::uint64_t now_ms(const Controller& c) {
    // A clock given in the options replaces the system clock. It must count milliseconds since the
    // same epoch as the challenge's expires_at, because the two are compared directly.
    return c.options_.now_ms ? c.options_.now_ms() : system_now_ms();
  }

  template <class T>
  static JoinHandle<T> spawn(Controller& c, asio::awaitable<T> task) {
    return spawn_task(c.runtime_, c.mailbox_, std::move(task));
  }

  static void start(Controller& c, UiFlow flow) {
    // Without a host the flow is not handed on and is destroyed when this call returns.
    if (c.host_) c.host_->start(std::move(flow));
  }

  // A clean-up request: nobody waits for its outcome; the controller only counts it.
  static void spawn_cleanup(const Pointer& c, asio::awaitable<std::monostate> task) {
    // Checked before counting: without a host the tracking flow would be dropped, and the count
    // would never come down again.
    if (!c->host_) return;
    ++c->cleanups_running_;
    start(*c, track_cleanup(c, spawn(*c, std::move(task))));
  }

  static UiFlow track_cleanup(Pointer c, JoinHandle<std::monostate> task) {
    (void)co_await std::move(task);
    // Lowered before the observer is called, so the observer sees the new count. The flow's shared
    // pointer keeps the controller alive until then, even if the clean-up outlasts the sign-in.
    --c->cleanups_running_;
    if (c->cleanup_observer_) c->cleanup_observer_();
  }

  static void discard_stale_challenge(const Pointer& c, auth::TelegramChallenge challenge) {
    spawn_cleanup(c, discard_stale_challenge_task(api(*c), std::move(challenge), settings(*c)));
  }
  static void revoke_session(const Pointer& c, std::string token) {
    spawn_cleanup(c, revoke_stale_session_task(api(*c), std::move(token), settings(*c)));
  }

  // Removes the session file through the file seam; a missing file counts as removed.
  static std::expected<void, launcher_core::IoError> remove_session_file(const Controller& c) {
    auto removed = c.options_.store.file_ops->remove(c.store_.path);
    if (!removed && removed.error().is_not_found()) return {};
    return removed;
  }

  // The number of the current attempt. Flows hold the value they were started with; a difference
  // means that a reset came in between and their result no longer counts.
  static std::uint64_t& attempt(Controller& c) { return c.attempt_; }
  // True from the start of an attempt until it fails, succeeds or is reset. The reset reads it to
  // log a cancellation only when an attempt was really open.
  static bool& attempt_open(Controller& c) { return c.attempt_open_; }
  // Filled once the server has created the challenge, and taken out by reset_telegram_login, which
  // then asks the server to delete it.
  static std::optional<auth::TelegramChallenge>& pending(Controller& c) {
    return c.pending_challenge_;
  }
  static const TelegramLoginOptions& options(const Controller& c) { return c.options_; }
  static launcher_core::CoreHandle& core(Controller& c) { return c.core_; }

  // One sign-in attempt: the created challenge, its polls every 2 seconds until it is
  // confirmed, and the exchange for a session.
  static UiFlow run_telegram_login_flow(JoinHandle<Result<auth::TelegramChallenge>> creation,
                                        Pointer c, std::uint64_t started) {
    // The result has two layers: the outer one is empty if the task ended without a result, the
    // inner one holds either the challenge or the request's error. Both are tested before the
    // value is used.
    auto created = co_await std::move(creation);
    if (c->attempt_ != started) {
      // The reset came while the challenge was still being created, when the pending slot was
      // empty and gave it nothing to cancel. The late challenge is therefore deleted here.
      if (created && *created) discard_stale_challenge(c, std::move(**created));
      co_return;
    }
    if (!created) {
      fail_attempt(*c, text::kStartFailed, std::string(kNoResult));
      co_return;
    }
    if (!*created) {
      const std::string shown = created->error().message();
      fail_attempt(*c, shown, failure_cause(shown, created->error()));
      co_return;
    }
    // The flow keeps a copy of its own, since a reset may move the pending one out while a poll is
    // awaited.
    const auth::TelegramChallenge challenge = std::move(**created);
    c->pending_challenge_ = challenge;
    if (MainWindow* window = c->window()) {
      window->set_login_link(QString::fromStdString(challenge.url));
      window->set_login_code(QString::fromStdString(challenge.code));
      window->set_auth_message(q(text::kInstructions));
    }
    // Counts failures in a row, not in total: a "pending" answer sets it back to zero.
    std::uint32_t failed_polls = 0;
    for (;;) {
      if (c->attempt_ != started || c->window() == nullptr) co_return;
      // Tested before each poll and not after it, so a confirmation that arrives just past the
      // deadline still goes on to the exchange.
      if (now_ms(*c) >= challenge.expires_at) {
        fail_attempt(*c, text::kExpired, "the request expired before it was confirmed");
        co_return;
      }
      auto polled = co_await spawn(*c, poll_challenge_task(api(*c), challenge, settings(*c)));
      if (c->attempt_ != started) co_return;
      if (!polled || !*polled) {
        // The count is raised before the comparison, so the tolerated number of failures passes
        // and the next one ends the attempt. With a limit of 3, the third failure polls again and
        // the fourth gives up.
        if (++failed_polls > kTelegramPollFailuresTolerated) {
          fail_attempt(
              *c, text::kConnectionLost,
              fmt::format("{} polls failed in a row, the last: {}", failed_polls,
                          !polled ? std::string(kNoResult) : failure_cause({}, polled->error())));
          co_return;
        }
        continue;
      }
      const std::string& status = (*polled)->status;
      if (status == "pending") {
        failed_polls = 0;
        continue;
      }
      if (status == "confirmed") break;
      // Any status other than "pending" and "confirmed" is final. The player reads one general
      // text, and the log keeps the status itself.
      fail_attempt(*c, text::kRejected, fmt::format("the request's status is \"{}\"", status));
      co_return;
    }
    auto exchanged = co_await spawn(*c, exchange_challenge_task(api(*c), challenge, settings(*c)));
    if (c->attempt_ != started) {
      // The exchange succeeded after a reset, so the server has issued a session that this
      // launcher will not keep. It is revoked instead of being left open.
      if (exchanged && *exchanged) revoke_session(c, std::move((*exchanged)->token));
      co_return;
    }
    if (!exchanged) {
      fail_attempt(*c, text::kExchangeFailed, std::string(kNoResult));
      co_return;
    }
    if (!*exchanged) {
      const std::string shown = exchanged->error().message();
      fail_attempt(*c, shown, failure_cause(shown, exchanged->error()));
      co_return;
    }
    // Copied before the session is moved into the store call, because a refusal there still needs
    // the token to revoke it.
    std::string token = (*exchanged)->token;
    if (auto refused = store_telegram_session(*c, std::move(**exchanged))) {
      // Nobody holds the session the server just issued: it is revoked.
      revoke_session(c, std::move(token));
      fail_attempt(*c, refused->text, refused->cause);
      co_return;
    }
    // Closed here without a reset, so that the next reset does not log a completed sign-in as
    // cancelled.
    c->attempt_open_ = false;
    launcher_core::log_info(kSignInLogTarget, "Telegram sign-in completed",
                            {{"nickname", current_nickname(*c)}});
  }

  // Ends the open attempt with a failure the player is shown, logged once with its cause.
  static void fail_attempt(Controller& c, std::string_view shown, const std::string& cause) {
    // Only the flag changes: the attempt number and the pending challenge stay, and the next reset
    // sends the challenge's deletion.
    c.attempt_open_ = false;
    report_failure(c, "Telegram sign-in failed", shown, cause);
  }

  static void report_failure(Controller& c, std::string_view event, std::string_view shown,
                             const std::string& cause) {
    // With the window gone the failure is not logged either, so closing the launcher in
    // mid-request leaves no warning behind.
    if (c.window() == nullptr) return;
    launcher_core::log_warn(kSignInLogTarget, event, {{"message", shown}, {"cause", cause}});
    set_login_message(c, shown);
  }

  static std::string current_nickname(const Controller& c) {
    auto session = launcher_core::current_telegram_session(c.client_);
    return session ? session->user.nickname : std::string();
  }

  // The start-up check of the saved session.
  static UiFlow verify_saved_session_flow(JoinHandle<Result<auth::TelegramUser>> fetch,
                                          auth::TelegramSession saved, Pointer c,
                                          std::uint64_t started) {
    auto fetched = co_await std::move(fetch);
    // A reset since start-up makes this answer stale. It is dropped before the file is touched, so
    // the saved session is neither removed nor rewritten here.
    if (c->attempt_ != started) co_return;
    constexpr std::string_view kRefused = "saved Telegram session not accepted";
    if (!fetched) {
      report_failure(*c, kRefused, text::kCheckFailed, std::string(kNoResult));
      co_return;
    }
    // A refused token, and a blocked account, end the saved session.
    const bool ended = !*fetched ? fetched->error() == TelegramAuthError::Unauthorized
                                 : (*fetched)->registration_status == "banned";
    // The saved session has not reached the client or the profile yet, so removing its file is
    // enough to end it.
    if (ended) {
      (void)remove_session_file(*c);
      report_failure(
          *c, kRefused, text::kSessionEnded,
          !*fetched ? failure_cause({}, fetched->error()) : std::string("the account is banned"));
      co_return;
    }
    // Other failures, such as a lost connection, say nothing about the token. The file stays, and
    // the next start checks it again.
    if (!*fetched) {
      report_failure(*c, kRefused, text::kCheckFailed, failure_cause({}, fetched->error()));
      co_return;
    }
    // The token and its expiry come from the file, the user from the server's answer, so a
    // nickname changed on the server replaces the saved one.
    auth::TelegramSession confirmed{std::move(saved.token), saved.expires_at, std::move(**fetched)};
    if (auto refused = store_telegram_session(*c, std::move(confirmed))) {
      report_failure(*c, kRefused, refused->text, refused->cause);
      co_return;
    }
    launcher_core::log_info(kSignInLogTarget, "saved Telegram session confirmed",
                            {{"nickname", current_nickname(*c)}});
  }

  // The server's answer to a sign-out.
  static UiFlow finish_logout_flow(JoinHandle<Result<void>> logout, Pointer c,
                                   std::uint64_t started) {
    auto answered = co_await std::move(logout);
    if (answered && *answered) co_return;
    // The number was taken after the sign-out's own reset. If it differs now, the player has moved
    // on, and this warning would overwrite a newer message.
    if (c->attempt_ != started) co_return;
    report_failure(*c, "Telegram sign-out not confirmed by the server", text::kLogoutUnconfirmed,
                   !answered ? std::string(kNoResult) : failure_cause({}, answered->error()));
  }
};

using Access = TelegramLoginAccess;

launcher_core::SessionStoreOptions default_session_store_options() {
  launcher_core::SessionStoreOptions options;
  options.former_server_url = std::string(former_server_url());
  options.builtin_server_url = std::string(default_server_url());
  return options;
}

// mailbox_ is read from host_, so the class must declare host_ first: members are initialised in
// the order of their declaration, not in the order of this list.
TelegramLoginController::TelegramLoginController(
    MainWindow& window, launcher_core::Runtime& runtime, launcher_core::TelegramAuthClient client,
    launcher_core::CoreHandle core, launcher_core::SessionStore store, TelegramLoginOptions options)
    : runtime_(runtime),
      client_(std::move(client)),
      store_(std::move(store)),
      window_(window),
      core_(std::move(core)),
      options_(std::move(options)),
      host_(new UiTaskHost(&window)),
      mailbox_(host_->mailbox()) {}

std::size_t TelegramLoginController::flows_running() const { return host_ ? host_->running() : 0; }

// This is for failures only: it ends the busy state and marks the text as an error. Neutral texts
// are set on the window directly.
void set_login_message(TelegramLoginController& controller, std::string_view message) {
  MainWindow* window = controller.window();
  if (window == nullptr) return;
  window->set_auth_busy(false);
  window->set_auth_message_is_error(true);
  window->set_auth_message(q(message));
}

void reset_telegram_login(TelegramLoginController& controller) {
  // Raised first, and even when no attempt is open, so that flows still awaiting an answer find
  // themselves outdated, including the start-up check and a sign-out.
  ++Access::attempt(controller);
  if (std::exchange(Access::attempt_open(controller), false)) {
    launcher_core::log_info(kSignInLogTarget, "Telegram sign-in cancelled");
  }
  // The slot is emptied as the challenge is taken, so a second reset does not ask for the same
  // deletion again. shared_from_this requires that a shared pointer already owns the controller.
  if (auto pending = std::exchange(Access::pending(controller), std::nullopt)) {
    Access::spawn_cleanup(controller.shared_from_this(),
                          cancel_challenge_task(Access::api(controller), std::move(*pending),
                                                Access::settings(controller)));
  }
  MainWindow* window = controller.window();
  if (window == nullptr) return;
  window->set_play_after_sign_in(false);
  window->set_auth_busy(false);
  window->set_auth_message_is_error(false);
  window->set_login_link(QString());
  window->set_login_code(QString());
  window->set_auth_message(q(text::kChooseMethod));
}

void begin_telegram_login(const std::shared_ptr<TelegramLoginController>& controller) {
  MainWindow* window = controller->window();
  // One request at a time: a running attempt or start-up check holds the busy flag, and a launch
  // or an existing session also rules out a new sign-in.
  if (window == nullptr || window->auth_busy() || window->launch_busy() || window->signed_in()) {
    return;
  }
  // The reset clears this flag, so the wish to play after signing in is carried across it by hand.
  const bool play_after = window->play_after_sign_in();
  reset_telegram_login(*controller);
  window = controller->window();
  if (window == nullptr) return;
  window->set_play_after_sign_in(play_after);
  window->set_auth_screen_open(true);
  window->set_auth_page(1);
  window->set_auth_busy(true);
  window->set_auth_message(q(text::kCreating));
  // Opened only after the reset, which would otherwise log this new attempt as cancelled and close
  // it.
  Access::attempt_open(*controller) = true;
  launcher_core::log_info(kSignInLogTarget, "Telegram sign-in started");
  auto creation = Access::spawn(
      *controller, create_challenge_task(Access::api(*controller), Access::settings(*controller)));
  // The number is read after the reset raised it, so the flow starts as the current attempt. The
  // shared pointer it receives keeps the controller alive while it waits.
  Access::start(*controller, Access::run_telegram_login_flow(std::move(creation), controller,
                                                             controller->attempt()));
}

// Checks and saves before it changes anything in memory: a refusal leaves the profile, the client
// and the window as they were, and the caller reports it. An empty result means that the session
// was accepted.
std::optional<SignInRefusal> store_telegram_session(TelegramLoginController& controller,
                                                    auth::TelegramSession session) {
  // The nickname comes from the server and must yield a player identity, or the session is refused
  // before it is written to disk.
  auto identity = launcher_core::offline_identity(session.user.nickname);
  if (!identity) {
    return SignInRefusal{std::string(text::kBadNickname),
                         failure_cause(text::kBadNickname, identity.error())};
  }
  if (auto saved = launcher_core::save_telegram_session(controller.store(), session,
                                                        Access::options(controller).store);
      !saved) {
    return SignInRefusal{std::string(text::kSaveFailed),
                         failure_cause(text::kSaveFailed, saved.error())};
  }
  launcher_core::set_player_profile(Access::core(controller), std::move(*identity));
  // Taken before the session is moved into the client.
  const QString nickname = QString::fromStdString(session.user.nickname);
  launcher_core::set_telegram_session(controller.client(), std::move(session));
  MainWindow* window = controller.window();
  if (window == nullptr) return std::nullopt;
  window->set_nickname(nickname);
  window->set_nickname_error(QString());
  window->set_signed_in(true);
  window->set_auth_screen_open(false);
  window->set_auth_busy(false);
  window->set_auth_message_is_error(false);
  window->set_login_code(QString());
  window->set_auth_page(0);
  window->set_login_link(QString());
  if (!window->launch_busy()) window->set_play_enabled(true);
  // The flag is cleared before the launch is asked for, so one sign-in starts the game at most
  // once. This comes last because the launch reads the nickname set above and expects the
  // signed-in state to be complete.
  if (window->play_after_sign_in()) {
    window->set_play_after_sign_in(false);
    window->invoke_play(window->nickname());
  }
  return std::nullopt;
}

void disconnect_telegram(const std::shared_ptr<TelegramLoginController>& controller) {
  MainWindow* window = controller->window();
  if (window == nullptr || window->launch_busy()) return;
  // The reset comes first: it outdates running flows, so that none of them signs the player back
  // in, and it sets the number that the logout flow is given below.
  reset_telegram_login(*controller);
  // Read before the slot is emptied, because the token is needed to revoke the session on the
  // server.
  auto session = launcher_core::current_telegram_session(controller->client());
  launcher_core::set_telegram_session(controller->client(), std::nullopt);
  launcher_core::clear_player_profile(Access::core(*controller));
  if ((window = controller->window()) != nullptr) {
    window->set_signed_in(false);
    window->set_auth_screen_open(true);
    window->set_auth_page(0);
    window->set_nickname(QString());
  }
  launcher_core::log_info(kSignInLogTarget, "signed out of Telegram");
  if (auto removed = Access::remove_session_file(*controller); !removed) {
    // An emptied file cannot be read: the next start deletes it and does not sign the player
    // back in.
    std::ofstream truncate(controller->store().path, std::ios::binary | std::ios::trunc);
    Access::report_failure(*controller, "failed to delete the session file", text::kFileNotDeleted,
                           failure_cause({}, removed.error()));
  }
  // The server is asked only after the local sign-out is complete, so being offline does not keep
  // the player signed in. Without a session there is nothing to revoke.
  if (session) {
    auto logout =
        Access::spawn(*controller, logout_task(Access::api(*controller), std::move(session->token),
                                               Access::settings(*controller)));
    Access::start(*controller,
                  Access::finish_logout_flow(std::move(logout), controller, controller->attempt()));
  }
}

namespace {

// A window handler that lets nothing escape into the event loop: what a handler throws ends the
// program as a panic.
std::function<void()> handler(std::shared_ptr<TelegramLoginController> controller,
                              void (*action)(const std::shared_ptr<TelegramLoginController>&)) {
  // The closure owns the controller, which therefore lives at least as long as the window keeps
  // the handler. A plain function pointer is enough for the actions, as their lambdas capture
  // nothing.
  return [controller = std::move(controller), action] {
    try {
      action(controller);
    } catch (...) {
      std::terminate();
    }
  };
}

}  // namespace

std::shared_ptr<TelegramLoginController> init_telegram_login(
    MainWindow& window, launcher_core::Runtime& runtime, launcher_core::TelegramAuthClient client,
    launcher_core::CoreHandle core, launcher_core::SessionStore store,
    TelegramLoginOptions options) {
  auto controller = std::make_shared<TelegramLoginController>(
      window, runtime, std::move(client), std::move(core), std::move(store), std::move(options));
  window.set_auth_screen_open(false);
  window.set_auth_message(q(text::kChooseMethod));

  window.on_start_telegram_login(handler(controller, &begin_telegram_login));
  window.on_cancel_login_request(
      handler(controller,
              [](const std::shared_ptr<TelegramLoginController>& c) { reset_telegram_login(*c); }));
  window.on_leave_sign_in(
      handler(controller, [](const std::shared_ptr<TelegramLoginController>& c) {
        reset_telegram_login(*c);
        if (MainWindow* w = c->window()) {
          w->set_auth_page(0);
          w->set_auth_screen_open(false);
        }
      }));
  window.on_open_bot(handler(controller, [](const std::shared_ptr<TelegramLoginController>& c) {
    // Does nothing until the server has created a challenge, since there is no link to open before
    // that.
    if (const auto& pending = c->pending_challenge()) open_url(pending->url);
  }));
  window.on_sign_out(handler(controller, &disconnect_telegram));

  // There are three outcomes: an error, an empty value when there is no saved session, and a
  // session. The empty one needs no branch, as the window already invites the player to choose a
  // sign-in method.
  auto loaded =
      launcher_core::load_telegram_session(controller->store(), Access::options(*controller).store);
  // The unreadable file is removed, so that the next start does not fail on it again.
  if (!loaded) {
    (void)Access::remove_session_file(*controller);
    Access::report_failure(*controller, "saved Telegram session not accepted", text::kUnreadable,
                           failure_cause({}, loaded.error()));
  } else if (*loaded) {
    if (MainWindow* w = controller->window()) {
      // The busy flag also makes begin_telegram_login return early, so a new attempt cannot start
      // while the saved session is being checked.
      w->set_auth_busy(true);
      w->set_auth_message(q(text::kCheckingSaved));
      auth::TelegramSession saved = std::move(**loaded);
      launcher_core::log_info(kSignInLogTarget, "checking the saved Telegram session");
      // The task is spawned in a statement of its own because it copies the token, while the next
      // call moves the whole session away; in a single call the order of the two would not be
      // fixed.
      auto fetch =
          Access::spawn(*controller, fetch_current_user_task(Access::api(*controller), saved.token,
                                                             Access::settings(*controller)));
      Access::start(*controller,
                    Access::verify_saved_session_flow(std::move(fetch), std::move(saved),
                                                      controller, controller->attempt()));
    }
  }
  return controller;
}

}  // namespace desktop
