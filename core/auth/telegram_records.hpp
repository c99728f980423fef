#pragma once
// The records of the Telegram sign-in: a challenge, its status, a session, the signed-in user,
// and the stored session payload. A session's token and a challenge's poll secret are secrets:
// these records have no diagnostic form and must never be logged.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/record.hpp"

namespace launcher_core::auth {

struct TelegramChallenge {
  std::string id;
  std::string poll_secret;
  std::string code;
  std::uint64_t expires_at = 0;  // milliseconds since the UNIX epoch
  std::string url;
  bool operator==(const TelegramChallenge&) const = default;
};

struct Status {
  std::string status;
  bool operator==(const Status&) const = default;
};

struct TelegramUser {
  std::string login;
  std::string nickname;
  std::string registration_status;
  bool operator==(const TelegramUser&) const = default;
};

struct TelegramSession {
  std::string token;
  std::uint64_t expires_at = 0;
  TelegramUser user;
  bool operator==(const TelegramSession&) const = default;
};

// The payload of "telegram-session.dat": the session and the launcher server it belongs to.
struct Record {
  std::string server;
  TelegramSession session;
  bool operator==(const Record&) const = default;
};

constexpr auto json_record(const TelegramChallenge*) {
  using R = TelegramChallenge;
  return json::record<R>("TelegramChallenge", json::Openness::Open, json::required("id", &R::id),
                         json::required("poll_secret", &R::poll_secret),
                         json::required("code", &R::code),
                         json::required("expires_at", &R::expires_at),
                         json::required("url", &R::url));
}

constexpr auto json_record(const Status*) {
  using R = Status;
  return json::record<R>("Status", json::Openness::Open, json::required("status", &R::status));
}

constexpr auto json_record(const TelegramUser*) {
  using R = TelegramUser;
  return json::record<R>("TelegramUser", json::Openness::Open,
                         json::required("login", &R::login),
                         json::required("nickname", &R::nickname),
                         json::required("registrationStatus", &R::registration_status));
}

constexpr auto json_record(const TelegramSession*) {
  using R = TelegramSession;
  return json::record<R>("TelegramSession", json::Openness::Open,
                         json::required("token", &R::token),
                         json::required("expires_at", &R::expires_at),
                         json::required("user", &R::user));
}

constexpr auto json_record(const Record*) {
  using R = Record;
  return json::record<R>("Record", json::Openness::Open, json::required("server", &R::server),
                         json::required("session", &R::session));
}

json::JsonResult<TelegramChallenge> parse_telegram_challenge(std::string_view document);
json::JsonResult<Status> parse_challenge_status(std::string_view document);
json::JsonResult<TelegramSession> parse_telegram_session(std::string_view document);
json::JsonResult<TelegramUser> parse_telegram_user(std::string_view document);
json::JsonResult<Record> parse_session_record(std::string_view document);

// Compact writers; they append to the buffer and cannot fail.
void serialize_telegram_user(const TelegramUser& user, std::string& out);
void serialize_telegram_session(const TelegramSession& session, std::string& out);
void write_json_user_field(std::string& out, json::ObjectState& state, std::string_view key,
                           const TelegramUser& user);
void write_json_session_field(std::string& out, json::ObjectState& state, std::string_view key,
                              const TelegramSession& session);
// The session payload as compact JSON: {"server":...,"session":{...}}.
std::string serialize_session_record(const Record& record);

}  // namespace launcher_core::auth
