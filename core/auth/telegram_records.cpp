/*
 * Converts the sign-in records between JSON text and structs. The parsers serve server replies and
 * the saved session record, while the serializers nest: a record writes its session, which writes
 * its user, all appending to one string.
 */
#include "core/auth/telegram_records.hpp"

namespace launcher_core::auth {

// A failure comes back as a result, not an exception; the sign-in client replaces it with
// `InvalidResponse`.
json::JsonResult<TelegramChallenge> parse_telegram_challenge(std::string_view document) {
  return json::parse<TelegramChallenge>(document);
}

json::JsonResult<Status> parse_challenge_status(std::string_view document) {
  return json::parse<Status>(document);
}

json::JsonResult<TelegramSession> parse_telegram_session(std::string_view document) {
  return json::parse<TelegramSession>(document);
}

json::JsonResult<TelegramUser> parse_telegram_user(std::string_view document) {
  return json::parse<TelegramUser>(document);
}

json::JsonResult<Record> parse_session_record(std::string_view document) {
  return json::parse<Record>(document);
}

// Appends to `out` without clearing it, which is what lets an object be written in the middle of
// another. Each object starts its own `state` at `First`, so separators inside it do not depend on
// the enclosing object.
void serialize_telegram_user(const TelegramUser& user, std::string& out) {
  json::ObjectState state = json::ObjectState::First;
  out += '{';
  json::write_json_string_field(out, state, "login", user.login);
  json::write_json_string_field(out, state, "nickname", user.nickname);
  json::write_json_string_field(out, state, "registrationStatus", user.registration_status);
  out += '}';
}

void serialize_telegram_session(const TelegramSession& session, std::string& out) {
  json::ObjectState state = json::ObjectState::First;
  out += '{';
  json::write_json_string_field(out, state, "token", session.token);
  json::write_json_u64_field(out, state, "expires_at", session.expires_at);
  write_json_user_field(out, state, "user", session.user);
  out += '}';
}

void write_json_user_field(std::string& out, json::ObjectState& state, std::string_view key,
                           const TelegramUser& user) {
  // The key goes through the enclosing object's `state`, and the value must follow directly.
  json::write_json_key(out, state, key);
  serialize_telegram_user(user, out);
}

void write_json_session_field(std::string& out, json::ObjectState& state, std::string_view key,
                              const TelegramSession& session) {
  json::write_json_key(out, state, key);
  serialize_telegram_session(session, out);
}

// Yields, for example, `{"server":"s","session":{"token":"t","expires_at":5,"user":{…}}}`. The
// token stands in it as plain text, so the result has to be protected before it is stored.
std::string serialize_session_record(const Record& record) {
  std::string out;
  json::ObjectState state = json::ObjectState::First;
  out += '{';
  json::write_json_string_field(out, state, "server", record.server);
  write_json_session_field(out, state, "session", record.session);
  out += '}';
  return out;
}

}  // namespace launcher_core::auth
