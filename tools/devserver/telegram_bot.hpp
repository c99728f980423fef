#pragma once
// The local server's Telegram sign-in bot: the launcher server's challenge API with a player who
// confirms in Telegram after a set time or when a test says so.
//
//   POST   /api/auth/telegram/challenges               a challenge: {id (43 base64url
//          characters), poll_secret, code, url ("https://t.me/..."), expires_at (ms)}
//   GET    /api/auth/telegram/challenges/ID            {"status": "pending" | "confirmed" |
//                                                      "rejected" | "expired"}
//   DELETE /api/auth/telegram/challenges/ID            forgets the challenge: {}
//   POST   /api/auth/telegram/challenges/ID/exchange   a session {token, expires_at, user} for a
//                                                      confirmed challenge (used up by it)
//   POST   /api/auth/logout                            revokes the bearer token: {}
//
// Poll secrets start with "pollsecret-" and tokens with "tgtoken-", markers that tests look for in
// what must never show them. The per-challenge requests need "X-Poll-Secret": 404 for an unknown
// challenge, 403 for a wrong or missing secret; an exchange before the confirmation is 409. A token
// that was issued is accepted by "/api/auth/me" until it is revoked.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "tools/devserver/faults.hpp"

namespace devserver {

class TelegramBot {
 public:
  struct Reply {
    unsigned status = 200;
    std::string body;
  };
  struct User {
    std::string login;
    std::string nickname;
    std::string registration_status;
  };
  struct State {
    std::size_t open_challenges = 0;
    std::size_t issued_sessions = 0;
    std::size_t revoked_sessions = 0;
  };

  // Answers a request for a path under "/api/auth/telegram/" or "/api/auth/logout"; nothing for
  // other paths.
  std::optional<Reply> answer(std::string_view method, std::string_view path,
                              std::optional<std::string_view> poll_secret,
                              std::optional<std::string_view> authorization,
                              const TelegramSwitches& switches);

  // The user of a token the bot issued and has not revoked.
  std::optional<User> issued_user(std::string_view token) const;

  // What an Authorization header matched, for the request log: "issued", "revoked" or
  // "unknown" (the caller knows the development token).
  std::string authorization_match(std::string_view header) const;
  // What X-Poll-Secret matched for a path: "match", "mismatch" or "no-challenge".
  std::string poll_secret_match(std::string_view path, std::string_view secret) const;

  std::size_t confirm_all();
  State state() const;

 private:
  struct Challenge {
    std::string secret;
    std::string code;
    std::chrono::steady_clock::time_point created;
    std::uint64_t expires_at = 0;
    bool confirmed = false;
  };

  std::string random_text(std::size_t length, std::string_view alphabet);
  std::string status_of(const Challenge& challenge, const TelegramSwitches& switches) const;

  mutable std::mutex mutex_;
  std::mt19937_64 random_{std::random_device{}()};
  std::map<std::string, Challenge, std::less<>> challenges_;
  std::map<std::string, User, std::less<>> issued_;
  std::set<std::string, std::less<>> revoked_;
};

}  // namespace devserver
