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
  // The session put into the sign-in slot; none when the program was given no token.
  std::optional<launcher_core::auth::TelegramSession> session;
  // The player name set as the player profile; none when there is none.
  std::optional<std::string> player;
  // The launcher server's answer to "/api/auth/me" with the session's token.
  std::expected<launcher_core::auth::TelegramUser, launcher_core::TelegramAuthError> answer;
};

// One sentence without a final full stop, e.g. "the player Alex is not the signed-in nickname
// Steve". Never holds the session token.
std::string explain_sign_in_required(const SignInFacts& facts);

}  // namespace headless
