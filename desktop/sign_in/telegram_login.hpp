#pragma once
// The shell's Telegram sign-in: the controller behind the window's five sign-in callbacks, its
// three flows (one sign-in attempt, the start-up check of a saved session, the server's answer to
// a sign-out) and the request tasks they run on the async runtime.
//
// Everything here runs on the UI thread (the thread of the Qt event loop; a QCoreApplication is
// enough, no QML engine or display is needed). Each request is a task on the runtime; the flows
// wait for its result as UI-thread futures (ui_flow.hpp), so the UI thread never waits.
//
// Attempts: every attempt has a number. `reset_telegram_login` (a new attempt, cancel, leaving the
// sign-in screen, sign-out) moves it on; a result that arrives for an older number is stale: it
// touches nothing and only cleans up what it made on the server (a created challenge is deleted,
// an issued session is revoked).
//
// The session token and the poll secret go only to the launcher server (over https, or plain http
// to this machine); they never reach a log line, an error text or the window. The log
// ("QuorvaleLauncher::sign_in") has each attempt's start and end, the saved session's check, and
// every failure the player is shown, once, with its technical cause.
#include <QPointer>
#include <QThread>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth/session_store.hpp"
#include "core/auth/telegram.hpp"
#include "core/runtime/runtime.hpp"
#include "core/workflow/core.hpp"
#include "desktop/shell/ui_flow.hpp"
#include "desktop/window/main_window.hpp"

namespace desktop {

// Each poll waits this long before its request.
inline constexpr std::chrono::milliseconds kTelegramPollDelay = std::chrono::seconds(2);
// Failed polls in a row that are tolerated; the next one ends the attempt.
inline constexpr std::uint32_t kTelegramPollFailuresTolerated = 4;

// A weak handle of the window bound to the thread that took it: it gives the window only on that
// thread and only while the window exists.
class WindowHandle {
 public:
  explicit WindowHandle(MainWindow& window) : window_(&window), thread_(QThread::currentThread()) {}
  MainWindow* upgrade() const {
    return QThread::currentThread() == thread_ ? window_.data() : nullptr;
  }

 private:
  QPointer<MainWindow> window_;
  QThread* thread_;
};

struct TelegramLoginOptions {
  // The wait before each poll.
  std::chrono::milliseconds poll_delay = kTelegramPollDelay;
  // Milliseconds since the UNIX epoch; unset: the system clock (before the epoch counts as 0).
  std::function<std::uint64_t()> now_ms;
  // The session file's protection and file calls, and the server's former and built-in
  // addresses; the default takes the launcher's own.
  launcher_core::SessionStoreOptions store;
  // Tests: called on the runtime at the start of every request task with the task's name; what
  // it throws makes the task fail (a join failure for the flow that waits for it).
  std::function<void(std::string_view task)> task_hook;
};

// The session store options of the launcher: the platform's protection with the user's default
// key, the real file calls, and the launcher server's former and built-in addresses.
launcher_core::SessionStoreOptions default_session_store_options();

class TelegramLoginController : public std::enable_shared_from_this<TelegramLoginController> {
 public:
  TelegramLoginController(MainWindow& window, launcher_core::Runtime& runtime,
                          launcher_core::TelegramAuthClient client, launcher_core::CoreHandle core,
                          launcher_core::SessionStore store, TelegramLoginOptions options);
  TelegramLoginController(const TelegramLoginController&) = delete;
  TelegramLoginController& operator=(const TelegramLoginController&) = delete;

  // The window, when it exists and this is the UI thread.
  MainWindow* window() const { return window_.upgrade(); }
  const launcher_core::TelegramAuthClient& client() const { return client_; }
  const launcher_core::SessionStore& store() const { return store_; }
  std::uint64_t attempt() const { return attempt_; }
  const std::optional<launcher_core::auth::TelegramChallenge>& pending_challenge() const {
    return pending_challenge_;
  }

  // Flows still waiting, and clean-up requests (challenge deletions, revokes) still under way.
  std::size_t flows_running() const;
  std::size_t cleanups_running() const { return cleanups_running_; }
  // Called on the UI thread whenever a clean-up request has ended.
  void on_cleanup_ended(std::function<void()> observer) { cleanup_observer_ = std::move(observer); }

 private:
  friend struct TelegramLoginAccess;

  launcher_core::Runtime& runtime_;
  launcher_core::TelegramAuthClient client_;
  launcher_core::SessionStore store_;
  WindowHandle window_;
  launcher_core::CoreHandle core_;
  std::uint64_t attempt_ = 0;
  // A sign-in attempt was started and has not ended (completed, failed or cancelled).
  bool attempt_open_ = false;
  std::optional<launcher_core::auth::TelegramChallenge> pending_challenge_;
  TelegramLoginOptions options_;
  QPointer<UiTaskHost> host_;
  std::shared_ptr<UiMailbox> mailbox_;
  std::size_t cleanups_running_ = 0;
  std::function<void()> cleanup_observer_;
};

// Builds the one controller (on the UI thread), shows the method choice text, installs the
// handlers of `start_telegram_login`, `cancel_login_request`, `leave_sign_in`, `open_bot` and
// `sign_out`, and loads the saved session: an unusable file is deleted and reported; a saved
// session is checked with the server before the player counts as signed in.
std::shared_ptr<TelegramLoginController> init_telegram_login(
    MainWindow& window, launcher_core::Runtime& runtime, launcher_core::TelegramAuthClient client,
    launcher_core::CoreHandle core, launcher_core::SessionStore store,
    TelegramLoginOptions options = {});

// Starts a new attempt, unless the window is gone or a sign-in step, a launch or a session is
// active.
void begin_telegram_login(const std::shared_ptr<TelegramLoginController>& controller);
// Abandons the current attempt: a new attempt number, the pending challenge cancelled on the
// server, the sign-in texts back to the method choice.
void reset_telegram_login(TelegramLoginController& controller);
// Why an issued session was refused: the text the player is shown and its cause for the log.
struct SignInRefusal {
  std::string text;
  std::string cause;
};

// Completes a sign-in with an issued (or re-confirmed) session: checks the nickname, saves the
// session, hands the player to the core, updates the window and starts the Play that a sign-in
// interrupted. Returns what to show and log when the session is refused.
std::optional<SignInRefusal> store_telegram_session(TelegramLoginController& controller,
                                                    launcher_core::auth::TelegramSession session);
// Signs the player out at once (refused while a launch runs); the server is told afterwards.
void disconnect_telegram(const std::shared_ptr<TelegramLoginController>& controller);
// Shows a failure of the sign-in (the callers log it once, with its cause).
void set_login_message(TelegramLoginController& controller, std::string_view text);

}  // namespace desktop
