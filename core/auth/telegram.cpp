/*
 * Talks to the launcher server to sign a player in through Telegram and keeps the resulting
 * session in memory. A challenge is created, can be polled, and is then exchanged for a session or
 * deleted; the caller drives these steps, since nothing here loops or stores a result by itself.
 * Each call goes through one request coroutine that settles the URL, secrets, status and size
 * limit, and hands back the body for parsing. The session slot is the shared state, and its lock
 * is never held across a network wait.
 */
#include "core/auth/telegram.hpp"

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/auth/offline.hpp"
#include "core/json/value.hpp"
#include "core/runtime/log.hpp"

namespace launcher_core {

// Constness does not pass through the client's `shared_ptr`, so a `const TelegramAuthClient&` is
// enough to replace the session. Readers take the lock shared and the writer takes it alone, so no
// reader copies a half-replaced session.
struct TelegramAuthClient::SessionSlot {
  mutable std::shared_mutex lock;
  std::optional<auth::TelegramSession> session;
};

TelegramAuthClient::TelegramAuthClient(ApiClient api, TelegramRequestLimits limits)
    : api_(std::move(api)), limits_(limits), slot_(std::make_shared<SessionSlot>()) {}

TelegramAuthClient new_telegram_auth_client(ApiClient api) {
  return TelegramAuthClient(std::move(api));
}

void set_telegram_session(const TelegramAuthClient& client,
                          std::optional<auth::TelegramSession> session) {
  // Declared outside the locked block so that the old session is destroyed after the lock is
  // released; inside it, readers would wait while its strings are freed.
  std::optional<auth::TelegramSession> previous;
  {
    std::unique_lock lock(client.slot_->lock);
    previous = std::exchange(client.slot_->session, std::move(session));
  }
}

std::optional<auth::TelegramSession> current_telegram_session(const TelegramAuthClient& client) {
  std::shared_lock lock(client.slot_->lock);
  // The return value is copied before `lock` is destroyed, so the caller owns a session that a
  // later replacement cannot touch.
  return client.slot_->session;
}

namespace {

TelegramAuthError::Kind status_error_kind(std::string_view path, std::uint16_t code) {
  if (code == 401 || code == 403) return TelegramAuthError::Unauthorized;
  // The exact collection path alone reports a missing API. Polling or exchanging uses a longer
  // path with the id appended, so a 404 there gives `Network` instead.
  if (code == 404) {
    return path == kTelegramChallengesPath ? TelegramAuthError::ApiUnavailable
                                           : TelegramAuthError::Network;
  }
  if (code == 503) return TelegramAuthError::NotConfigured;
  return TelegramAuthError::Network;
}

// The kind picks the player's text, while the status and URL travel along as detail for the log.
TelegramAuthError status_error(std::string_view path, const HttpStatus& status, const Url& url) {
  return TelegramAuthError(status_error_kind(path, status.code),
                           HttpError(HttpError::Kind::Status, status.to_string(), url));
}

}  // namespace

boost::asio::awaitable<std::expected<std::string, TelegramAuthError>> send_telegram_request(
    ApiClient api, HttpMethod method, std::string path, std::optional<std::string> bearer_token,
    std::optional<std::string> poll_secret, TelegramRequestLimits limits) {
  auto url = api.base_url.join(path);
  if (!url) co_return std::unexpected(TelegramAuthError::InvalidResponse);
  // The token and the poll secret travel only over https, or plain http to this machine.
  if (!validate_http_url(*url)) co_return std::unexpected(TelegramAuthError::InvalidResponse);

  // `*url` is moved from here, so the validity check has to come first and nothing below may read
  // it; the error path takes its URL from the response.
  HttpRequest request(method, std::move(*url));
  request.with_timeout(limits.timeout);
  // The challenge calls that follow creation pass a poll secret, the session calls a bearer token,
  // and creating a challenge neither; an absent one adds no header.
  if (bearer_token) request.bearer_token(*bearer_token);
  if (poll_secret) request.secret_header("X-Poll-Secret", *poll_secret);

  auto response = co_await api.http_client.send(std::move(request));
  if (!response) {
    co_return std::unexpected(TelegramAuthError(TelegramAuthError::Network, response.error()));
  }
  const std::uint16_t code = response->status().code;
  if (!response->status().is_success()) {
    log_warn(kTelegramLogTarget, "Telegram authentication request failed", {{"http_status", code}});
    co_return std::unexpected(status_error(path, response->status(), response->url()));
  }
  std::string body;
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) {
      co_return std::unexpected(TelegramAuthError(TelegramAuthError::Network, chunk.error()));
    }
    if (!*chunk) break;
    // `body` never grows past the limit, so the subtraction cannot wrap, whereas adding the two
    // sizes could. With a limit of 65536 and 65000 bytes held, a chunk of 536 is accepted and one
    // of 537 ends the request before it is appended.
    if ((*chunk)->size() > limits.max_body_bytes - body.size()) {
      co_return std::unexpected(TelegramAuthError::InvalidResponse);
    }
    body += **chunk;
  }
  co_return body;
}

namespace {

bool is_challenge_id(std::string_view id) {
  if (id.size() != kTelegramChallengeIdLength) return false;
  for (const char c : id) {
    // Explicit ASCII ranges do not depend on the locale, and they let through no "/", "?", "%" or
    // ".", so an accepted id cannot change the shape of the path it is put into.
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// Whether a reply body is one JSON document of any kind, with only whitespace around it.
bool is_json_document(std::string_view body) {
  json::Reader reader(body);
  // Reads a single value, so text after it is caught only by `end()`: `{} x` passes here and fails
  // there. An empty body already fails here.
  if (!json::read_value(reader)) return false;
  return reader.end().has_value();
}

// The id is inserted unescaped, so the challenge must have passed `validate_telegram_challenge`
// first.
std::string challenge_path(const auth::TelegramChallenge& challenge) {
  return fmt::format("{}/{}", kTelegramChallengesPath, challenge.id);
}

}  // namespace

std::expected<auth::TelegramChallenge, TelegramAuthError> validate_telegram_challenge(
    auth::TelegramChallenge challenge) {
  auto link = Url::parse(challenge.url);
  // `!link` has to stand first, because the later terms dereference the parsed URL.
  if (!link || !is_challenge_id(challenge.id) || link->scheme() != "https" ||
      link->host() != kTelegramLinkHost || !link->username().empty() || link->password()) {
    return std::unexpected(TelegramAuthError::InvalidResponse);
  }
  challenge.url = link->as_string();
  return challenge;
}

boost::asio::awaitable<std::expected<auth::TelegramChallenge, TelegramAuthError>>
create_telegram_challenge(ApiClient api, TelegramRequestLimits limits) {
  auto body = co_await send_telegram_request(std::move(api), HttpMethod::Post,
                                             std::string(kTelegramChallengesPath), std::nullopt,
                                             std::nullopt, limits);
  if (!body) co_return std::unexpected(body.error());
  auto challenge = auth::parse_telegram_challenge(*body);
  if (!challenge) co_return std::unexpected(TelegramAuthError::InvalidResponse);
  co_return validate_telegram_challenge(std::move(*challenge));
}

boost::asio::awaitable<std::expected<auth::Status, TelegramAuthError>> poll_telegram_challenge(
    ApiClient api, auth::TelegramChallenge challenge, TelegramRequestLimits limits) {
  // The path needs only `id`, and only `poll_secret` is moved out, so the order in which the
  // arguments are evaluated does not matter.
  auto body =
      co_await send_telegram_request(std::move(api), HttpMethod::Get, challenge_path(challenge),
                                     std::nullopt, std::move(challenge.poll_secret), limits);
  if (!body) co_return std::unexpected(body.error());
  auto status = auth::parse_challenge_status(*body);
  if (!status) co_return std::unexpected(TelegramAuthError::InvalidResponse);
  co_return std::move(*status);
}

boost::asio::awaitable<std::expected<auth::TelegramSession, TelegramAuthError>>
exchange_telegram_challenge(ApiClient api, auth::TelegramChallenge challenge,
                            TelegramRequestLimits limits) {
  auto body = co_await send_telegram_request(std::move(api), HttpMethod::Post,
                                             challenge_path(challenge) + "/exchange", std::nullopt,
                                             std::move(challenge.poll_secret), limits);
  if (!body) co_return std::unexpected(body.error());
  // The session is only returned; `authenticate_telegram` sees it once the caller has passed it to
  // `set_telegram_session`.
  auto session = auth::parse_telegram_session(*body);
  if (!session) co_return std::unexpected(TelegramAuthError::InvalidResponse);
  co_return std::move(*session);
}

// An awaitable does nothing until it is awaited or spawned, so merely calling this sends no
// request.
boost::asio::awaitable<void> delete_telegram_challenge(ApiClient api,
                                                       auth::TelegramChallenge challenge,
                                                       TelegramRequestLimits limits) {
  (void)co_await send_telegram_request(std::move(api), HttpMethod::Delete,
                                       challenge_path(challenge), std::nullopt,
                                       std::move(challenge.poll_secret), limits);
}

boost::asio::awaitable<std::expected<void, TelegramAuthError>> logout_telegram_session(
    ApiClient api, std::string token, TelegramRequestLimits limits) {
  auto body = co_await send_telegram_request(std::move(api), HttpMethod::Post,
                                             std::string(kTelegramLogoutPath), std::move(token),
                                             std::nullopt, limits);
  if (!body) co_return std::unexpected(body.error());
  // The document's content is not looked at. `null` is enough, but a 2xx reply with an empty body
  // is `InvalidResponse`.
  if (!is_json_document(*body)) co_return std::unexpected(TelegramAuthError::InvalidResponse);
  co_return std::expected<void, TelegramAuthError>();
}

boost::asio::awaitable<std::expected<auth::TelegramUser, TelegramAuthError>> fetch_telegram_user(
    ApiClient api, std::string token, TelegramRequestLimits limits) {
  auto body = co_await send_telegram_request(std::move(api), HttpMethod::Get,
                                             std::string(kTelegramUserPath), std::move(token),
                                             std::nullopt, limits);
  if (!body) co_return std::unexpected(body.error());
  auto user = auth::parse_telegram_user(*body);
  if (!user) co_return std::unexpected(TelegramAuthError::InvalidResponse);
  co_return std::move(*user);
}

boost::asio::awaitable<std::expected<auth::TelegramUser, TelegramAuthError>> authenticate_telegram(
    TelegramAuthClient client) {
  // This copy, taken before the request, supplies both the token and the names compared below, so
  // a session replaced during the wait does not mix with it.
  auto stored = current_telegram_session(client);
  if (!stored) co_return std::unexpected(TelegramAuthError::Unauthorized);
  auto user = co_await fetch_telegram_user(client.api(), stored->token, client.limits());
  if (!user) co_return std::unexpected(user.error());
  // A 2xx reply can still end as `Unauthorized`: with "Alex" stored and "Alexa" reported, the
  // player has to sign in again. Request failures have already returned above with their own kind.
  if (user->registration_status == "banned" || user->login != stored->user.login ||
      user->nickname != stored->user.nickname || !validate_offline_name(user->nickname)) {
    co_return std::unexpected(TelegramAuthError::Unauthorized);
  }
  co_return std::move(*user);
}

}  // namespace launcher_core
