#pragma once
// The server's fault switches, set at start and at run time (POST /_control/faults with this
// JSON; GET shows them, DELETE clears them). The bot's switches ("telegram") are settings more
// than faults: a POST without them keeps the current ones, and DELETE brings back those the
// server started with (--telegram-confirm-ms and the other --telegram-* options).
//
//   {
//     "delayMs": 0,              every request waits this long before its answer
//     "auth": "ok",              "/api/auth/me": ok | unavailable (503) | unauthorized (401) |
//                                other_nickname | banned
//     "clientConfig": "{...}",   "/api/client-config" answers this text in place of the world's
//                                (for builds the world does not describe: another loader, Java);
//                                "@BASE@" in it becomes the server's address
//     "telegram": {              the Telegram sign-in bot
//       "confirmAfterMs": 3000,  a challenge counts as confirmed this long after its creation
//                                (absent: only POST /_control/telegram/confirm confirms)
//       "lifetimeMs": 300000,    a challenge's lifetime (0: expired when it is created)
//       "refuse": false,         polls answer "rejected"
//       "login": "tg-player", "nickname": "TgPlayer", "registrationStatus": "registered"
//                                the user a confirmed challenge signs in
//     },
//     "rules": [                 the first rule that matches a request decides
//       {"path": "/x", "prefix": false, "method": "GET", "times": 2,
//        "action": "stall" | "not_found" | "status" | "corrupt" | "wrong_length" | "reset" |
//                  "delay" | "hold",
//        "status": 500, "body": "{}", "stallAfter": 0, "contentLength": "17", "delayMs": 100}
//     ]
//   }
//
// "status" answers the status with `body` (default: a small JSON error object);
// "stall" sends the head and `stallAfter` body bytes, then nothing until the client leaves;
// "hold" sends the head, then holds the whole body back until the held answers are released
// (POST /_control/release, `DevServer::release_held`), so a test can act while a transfer is
// surely under way;
// "corrupt" sends the same number of bytes with some of them changed; "wrong_length" announces
// `contentLength` (sending at most that many body bytes when it is a number) and closes the
// connection; "times" lets a rule apply to that many requests only.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"

namespace devserver {

enum class FaultAction { Stall, NotFound, Status, Corrupt, WrongLength, Reset, Delay, Hold };
enum class AuthMode { Ok, Unavailable, Unauthorized, OtherNickname, Banned };

constexpr auto json_enum(const FaultAction*) {
  using E = FaultAction;
  return launcher_core::json::enumeration<E>({{E::Stall, "stall"},
                                              {E::NotFound, "not_found"},
                                              {E::Status, "status"},
                                              {E::Corrupt, "corrupt"},
                                              {E::WrongLength, "wrong_length"},
                                              {E::Reset, "reset"},
                                              {E::Delay, "delay"},
                                              {E::Hold, "hold"}});
}

constexpr auto json_enum(const AuthMode*) {
  using E = AuthMode;
  return launcher_core::json::enumeration<E>({{E::Ok, "ok"},
                                              {E::Unavailable, "unavailable"},
                                              {E::Unauthorized, "unauthorized"},
                                              {E::OtherNickname, "other_nickname"},
                                              {E::Banned, "banned"}});
}

struct FaultRule {
  std::string path;
  bool prefix = false;
  std::optional<std::string> method;
  FaultAction action = FaultAction::NotFound;
  std::optional<std::uint32_t> status;
  std::optional<std::uint64_t> stall_after;
  std::optional<std::string> content_length;
  std::optional<std::uint64_t> delay_ms;
  std::optional<std::uint64_t> times;
  std::optional<std::string> body;  // of a "status" answer

  bool matches(std::string_view method, std::string_view path) const;
  bool operator==(const FaultRule&) const = default;
};

// How the Telegram bot behaves.
struct TelegramSwitches {
  std::optional<std::uint64_t> confirm_after_ms;
  std::uint64_t lifetime_ms = 300000;
  bool refuse = false;
  std::string login = "tg-player";
  std::string nickname = "TgPlayer";
  std::string registration_status = "registered";
  bool operator==(const TelegramSwitches&) const = default;
};

struct Faults {
  std::uint64_t delay_ms = 0;
  AuthMode auth = AuthMode::Ok;
  std::vector<FaultRule> rules;
  std::optional<std::string> client_config;
  TelegramSwitches telegram;
  bool operator==(const Faults&) const = default;
};

constexpr auto json_record(const FaultRule*) {
  using R = FaultRule;
  namespace j = launcher_core::json;
  return j::record<R>(
      "FaultRule", j::Openness::Closed, j::required("path", &R::path),
      j::defaulted("prefix", &R::prefix), j::optional_defaulted("method", &R::method),
      j::required("action", &R::action), j::optional_defaulted("status", &R::status),
      j::optional_defaulted("body", &R::body), j::optional_defaulted("stallAfter", &R::stall_after),
      j::optional_defaulted("contentLength", &R::content_length),
      j::optional_defaulted("delayMs", &R::delay_ms), j::optional_defaulted("times", &R::times));
}

constexpr auto json_record(const TelegramSwitches*) {
  using R = TelegramSwitches;
  namespace j = launcher_core::json;
  return j::record<R>("TelegramSwitches", j::Openness::Closed,
                      j::optional_defaulted("confirmAfterMs", &R::confirm_after_ms),
                      j::defaulted("lifetimeMs", &R::lifetime_ms),
                      j::defaulted("refuse", &R::refuse), j::defaulted("login", &R::login),
                      j::defaulted("nickname", &R::nickname),
                      j::defaulted("registrationStatus", &R::registration_status));
}

constexpr auto json_record(const Faults*) {
  using R = Faults;
  namespace j = launcher_core::json;
  return j::record<R>("Faults", j::Openness::Closed, j::defaulted("delayMs", &R::delay_ms),
                      j::defaulted("auth", &R::auth), j::defaulted("rules", &R::rules),
                      j::optional_defaulted("clientConfig", &R::client_config),
                      j::defaulted("telegram", &R::telegram));
}

std::expected<Faults, std::string> parse_faults(std::string_view json);
// Whether a faults document (already parsed by `parse_faults`) sets the bot's switches.
bool faults_set_telegram(std::string_view json);
std::string faults_json(const Faults& faults);

// A rule from a command-line switch: "stall:PATH", "not_found:PATH", "corrupt:PATH",
// "reset:PATH", "hold:PATH", "status:CODE:PATH", "wrong_length:VALUE:PATH", "delay:MS:PATH"; a PATH
// ending in "*" matches as a prefix.
std::expected<FaultRule, std::string> parse_fault_switch(std::string_view text);

std::expected<AuthMode, std::string> parse_auth_mode(std::string_view text);

}  // namespace devserver
