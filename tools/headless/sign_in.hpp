#pragma once
// The Telegram sign-in of quorvale-headless: the desktop program's sign-in controller, run on a
// Qt event loop with the window facade and no window.
//
//   sign-in   checks the saved session; when there is none (or it is refused) starts a sign-in
//             through the server's bot and prints one JSON line on stdout per change of the
//             sign-in state, the code and the bot link included:
//               {"time_ms":...,"signed_in":false,"nickname":"","auth_busy":true,
//                "auth_message":"...","auth_message_is_error":false,"login_code":"K7P2QX",
//                "login_link":"https://t.me/...","auth_page":1,"auth_screen_open":true}
//             Exits 0 once signed in (the session is saved in DATA/state), 1 when the sign-in
//             ends with a failure text, 130 on SIGINT or SIGTERM once the challenge's deletion
//             has reached the server.
//   sign-out  checks the saved session, signs out and waits for the server's answer: 0 when it
//             confirmed (or nothing was saved), 1 with a failure text.
// The session token and the poll secret are never printed.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth/session_store.hpp"
#include "core/auth/telegram.hpp"
#include "core/net/url.hpp"
#include "core/runtime/runtime.hpp"
#include "core/workflow/core.hpp"

namespace headless {

// Where the saved session lives for a data folder and a server: "DATA/state/telegram-session.dat",
// bound to the server's address as the desktop program writes it (scheme, host and port, path
// "/"), so both programs share it.
launcher_core::SessionStore session_store_for(const std::filesystem::path& data_dir,
                                              const launcher_core::Url& server_url);

// Runs "sign-in" or "sign-out"; the exit code.
int run_sign_in_command(std::string_view command, launcher_core::Runtime& runtime,
                        const launcher_core::TelegramAuthClient& client,
                        const launcher_core::CoreHandle& core,
                        const launcher_core::SessionStore& store);

// What became of the saved session at start-up.
struct SavedSession {
  // The signed-in nickname, when the server accepted the session.
  std::optional<std::string> nickname;
  // The session as the file held it before the check; none without a file (or with one of
  // another server, or one that cannot be read).
  std::optional<launcher_core::auth::TelegramSession> read;
  // A file was there that could not be read (the check deletes it).
  bool unreadable = false;
  // The text shown when the check failed; empty otherwise.
  std::string failure;
};

// Loads and checks the saved session, as the desktop program does at start-up; on success the
// session is in the client's slot and the player in the core's profile.
SavedSession restore_saved_session(launcher_core::Runtime& runtime,
                                   const launcher_core::TelegramAuthClient& client,
                                   const launcher_core::CoreHandle& core,
                                   const launcher_core::SessionStore& store);

}  // namespace headless
