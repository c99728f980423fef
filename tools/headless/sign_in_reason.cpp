/*
 * Turns the facts about a refused Play into one sentence by testing them in a fixed order and
 * returning at the first that explains it. An empty slot is handled first, then the server's
 * answer, then the account and finally the player name.
 */
#include "tools/headless/sign_in_reason.hpp"

#include <fmt/format.h>

#include "core/auth/offline.hpp"

namespace headless {

using launcher_core::TelegramAuthError;

std::string explain_sign_in_required(const SignInFacts& facts) {
  if (!facts.session && facts.saved) {
    // The saved session stands in for the given one; its nickname is the player's by default.
    SignInFacts of_saved = facts;
    of_saved.session = facts.saved;
    // With session set and saved cleared, the nested call cannot enter this branch again, so the
    // recursion is one level deep.
    of_saved.saved.reset();
    if (!of_saved.player) of_saved.player = facts.saved->user.nickname;
    return "the saved session was not accepted: " + explain_sign_in_required(of_saved);
  }
  if (!facts.session && facts.saved_unreadable) {
    return "the saved session could not be read and was deleted (quorvale-headless sign-in saves "
           "a new one)";
  }
  if (!facts.session) {
    return "no session was given (--session-token or LAUNCHER_SESSION_TOKEN) and none is saved "
           "(quorvale-headless sign-in saves one)";
  }
  const launcher_core::auth::TelegramUser& expected = facts.session->user;
  // The session's nickname is the player's when none was given for it.
  if (!facts.player && expected.nickname.empty()) {
    return "no player is set (--player or --session-nickname)";
  }
  if (!facts.answer) {
    if (facts.answer.error() == TelegramAuthError::Unauthorized) {
      return "the launcher server refused the session token (HTTP 401 or 403)";
    }
    return fmt::format("the launcher server could not confirm the session: {}",
                       facts.answer.error().message());
  }
  // The error branch above has returned, so the answer holds a user from here on.
  const launcher_core::auth::TelegramUser& user = *facts.answer;
  if (user.registration_status == "banned") {
    return fmt::format("the account {} is banned on the launcher server", user.login);
  }
  // The login is compared before the nickname, so a different account is reported as such. If the
  // session says a1 and Steve but the answer b2 and Alex, the sentence names the logins.
  if (user.login != expected.login) {
    return fmt::format("the launcher server signs the session in as {}, not as its login {}",
                       user.login, expected.login);
  }
  if (user.nickname != expected.nickname) {
    return fmt::format("the launcher server knows {} as {}, not as the session's nickname {}",
                       user.login, user.nickname, expected.nickname);
  }
  if (!launcher_core::validate_offline_name(user.nickname)) {
    return fmt::format("the signed-in nickname {} is not a valid player name", user.nickname);
  }
  // Reached when the session has a nickname but no player was set; the earlier test covers only an
  // empty nickname.
  if (!facts.player) return "no player is set (--player or --session-nickname)";
  if (*facts.player != user.nickname) {
    return fmt::format("the player {} is not the signed-in nickname {}", *facts.player,
                       user.nickname);
  }
  // All compared facts agree here, so the sentence can give no closer cause.
  return "the launcher server did not confirm the session";
}

}  // namespace headless
