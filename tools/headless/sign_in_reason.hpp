#pragma once
// Why a Play ended needing sign-in, in words for the person who runs quorvale-headless. The core
// only says that sign-in is required; the program asks the launcher server once more who the
// session belongs to and compares the answer with the session and the player it was given, in
// the order the core's own check goes.

#include <expected>
#include <optional>
#include <string>

#include "core/auth/telegram.hpp"
#include "core/auth/telegram_records.hpp"

namespace headless {

struct SignInFacts {
  // The session in the sign-in slot: the one the program was given, or the saved one the server
  // accepted; none otherwise.
  std::optional<launcher_core::auth::TelegramSession> session;
  // The player name set as the player profile; none when there is none.
  std::optional<std::string> player;
  // The launcher server's answer to "/api/auth/me" with the token of the session, or of the
  // saved session when the slot is empty.
  std::expected<launcher_core::auth::TelegramUser, launcher_core::TelegramAuthError> answer;
  // With an empty slot: the saved session the start-up check did not accept, and whether a saved
  // file could not be read at all.
  std::optional<launcher_core::auth::TelegramSession> saved = std::nullopt;
  bool saved_unreadable = false;
};

// One sentence without a final full stop, e.g. "the player Alex is not the signed-in nickname
// Steve". Never holds the session token.
std::string explain_sign_in_required(const SignInFacts& facts);

}  // namespace headless
