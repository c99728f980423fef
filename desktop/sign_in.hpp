#pragma once
// The shell's sign-in state and the five sign-in handlers of the window. This is the least the
// shell needs until the Telegram sign-in is built: no challenge is made; a development session
// (for a launcher server on this machine only) can fill the session slot at start-up; signing
// out empties the slot and the player profile.
#include <QPointer>
#include <memory>
#include <optional>
#include <string>

#include "core/auth/telegram.hpp"
#include "core/runtime/runtime.hpp"
#include "core/workflow/core.hpp"
#include "desktop/app_context.hpp"
#include "desktop/main_window.hpp"

namespace desktop {

class TelegramLoginController {
 public:
  TelegramLoginController(MainWindow& window, std::shared_ptr<launcher_core::TelegramAuthClient> client,
                          launcher_core::CoreHandle core, SessionLocation location);

  const std::shared_ptr<launcher_core::TelegramAuthClient>& client() const { return client_; }
  MainWindow* window() const { return window_.data(); }
  const SessionLocation& location() const { return location_; }
  launcher_core::CoreHandle& core() { return core_; }

 private:
  QPointer<MainWindow> window_;
  std::shared_ptr<launcher_core::TelegramAuthClient> client_;
  launcher_core::CoreHandle core_;
  SessionLocation location_;
};

// A development session from LAUNCHER_SESSION_TOKEN (with LAUNCHER_SESSION_LOGIN and
// LAUNCHER_SESSION_NICKNAME), accepted only for a launcher server on this machine.
std::optional<launcher_core::auth::TelegramSession> development_session(
    const launcher_core::Url& server_url);

// Creates the controller, installs the five sign-in handlers and, with a development session,
// signs the player in.
std::shared_ptr<TelegramLoginController> init_telegram_login(
    MainWindow& window, launcher_core::Runtime& runtime,
    std::shared_ptr<launcher_core::TelegramAuthClient> client, launcher_core::CoreHandle core,
    SessionLocation location);

// Starts over: clears the flag to play afterwards, the busy and error flags, the code and link.
void reset_telegram_login(TelegramLoginController& controller);
// Signs out: empties the session slot and the player profile.
void disconnect_telegram(TelegramLoginController& controller);

}  // namespace desktop
