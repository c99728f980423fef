/*
 * Keeps a minimal sign-in state in step between the session client, the core's player profile and
 * the window. Start-up installs the window's handlers first; then, if the environment supplies a
 * token and the server is on the loopback host, it stores that session in the client and shows the
 * player as signed in. Resetting touches only the window, while signing out clears the client's
 * session and the profile before the window.
 */
#include "desktop/sign_in.hpp"

#include "core/runtime/log.hpp"
#include "desktop/platform_ops.hpp"
#include "desktop/ui_thread.hpp"
#include "platform/platform.hpp"

namespace desktop {

TelegramLoginController::TelegramLoginController(
    MainWindow& window, std::shared_ptr<launcher_core::TelegramAuthClient> client,
    launcher_core::CoreHandle core, SessionLocation location)
    : window_(&window),
      client_(std::move(client)),
      core_(std::move(core)),
      location_(std::move(location)) {}

std::optional<launcher_core::auth::TelegramSession> development_session(
    const launcher_core::Url& server_url) {
  auto token = platform::environment_variable("LAUNCHER_SESSION_TOKEN");
  // An unset token and an empty one both mean no session. The host check keeps a token from the
  // environment from being used with a remote server.
  if (!token || token->empty() || !launcher_core::is_loopback_host(server_url)) return std::nullopt;
  launcher_core::auth::TelegramSession session;
  session.token = *token;
  // Only the token is required: a missing login becomes "dev" and a missing nickname stays empty.
  session.user.login = platform::environment_variable("LAUNCHER_SESSION_LOGIN").value_or("dev");
  session.user.nickname = platform::environment_variable("LAUNCHER_SESSION_NICKNAME").value_or("");
  session.user.registration_status = "registered";
  return session;
}

void reset_telegram_login(TelegramLoginController& controller) {
  MainWindow* window = controller.window();
  if (window == nullptr) return;
  window->set_play_after_sign_in(false);
  window->set_auth_busy(false);
  window->set_auth_message_is_error(false);
  window->set_login_code(QString());
  window->set_login_link(QString());
  window->set_auth_message(QStringLiteral("Выберите способ входа в аккаунт."));
}

void disconnect_telegram(TelegramLoginController& controller) {
  // The session and the profile are cleared whether or not the window still exists; only the
  // display depends on it.
  launcher_core::set_telegram_session(*controller.client(), std::nullopt);
  launcher_core::clear_player_profile(controller.core());
  if (MainWindow* window = controller.window()) {
    window->set_signed_in(false);
    window->set_nickname(QString());
  }
}

std::shared_ptr<TelegramLoginController> init_telegram_login(
    MainWindow& window, launcher_core::Runtime&, std::shared_ptr<launcher_core::TelegramAuthClient> client,
    launcher_core::CoreHandle core, SessionLocation location) {
  auto controller = std::make_shared<TelegramLoginController>(window, std::move(client),
                                                              std::move(core), std::move(location));
  // The handlers own the controller; it reaches the window only through a weak pointer.
  auto with = [controller](auto action) {
    // Each closure holds its own shared pointer, so the controller stays alive while a handler is
    // installed, even if the caller drops the returned one.
    return guarded(std::function<void()>([controller, action] { action(*controller); }));
  };
  window.on_start_telegram_login(with([](TelegramLoginController&) {}));
  window.on_cancel_login_request(with([](TelegramLoginController& c) { reset_telegram_login(c); }));
  window.on_leave_sign_in(with([](TelegramLoginController& c) {
    reset_telegram_login(c);
    if (MainWindow* w = c.window()) {
      w->set_auth_page(0);
      w->set_auth_screen_open(false);
    }
  }));
  window.on_open_bot(with([](TelegramLoginController&) {}));  // no challenge without sign-in
  window.on_sign_out(with([](TelegramLoginController& c) { disconnect_telegram(c); }));

  if (auto session = development_session(controller->client()->api().base_url)) {
    // The nickname is copied out first, because the session is moved into the client on the next
    // step.
    const std::string nickname = session->user.nickname;
    launcher_core::set_telegram_session(*controller->client(), std::move(session));
    window.set_signed_in(true);
    window.set_nickname(QString::fromStdString(nickname));
  }
  return controller;
}

}  // namespace desktop
