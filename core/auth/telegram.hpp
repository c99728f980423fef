#pragma once
// The launcher server's Telegram sign-in client: the process-wide session slot and the check that
// the stored session still belongs to a valid player.
//
// The session token is a secret: it goes only into the request's Authorization header (marked
// secret), never into a log line, an error text or a diagnostic form.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth/telegram_error.hpp"
#include "core/auth/telegram_records.hpp"
#include "core/net/api_client.hpp"
#include "core/net/http.hpp"

namespace launcher_core {

inline constexpr std::string_view kTelegramLogTarget = "launcher_core::auth::telegram";
inline constexpr std::string_view kTelegramChallengesPath = "/api/auth/telegram/challenges";
inline constexpr std::string_view kTelegramUserPath = "/api/auth/me";
inline constexpr std::string_view kTelegramLogoutPath = "/api/auth/logout";
// The host of Telegram's short links: a created challenge's bot link must point there.
inline constexpr std::string_view kTelegramLinkHost = "t.me";
// The length of a challenge id (base64url of 32 bytes, without padding).
inline constexpr std::size_t kTelegramChallengeIdLength = 43;
// Each sign-in request, from connecting to the last body byte.
inline constexpr std::chrono::milliseconds kTelegramRequestTimeout = std::chrono::seconds(15);
// The largest reply body accepted.
inline constexpr std::size_t kTelegramReplyLimit = 65536;

struct TelegramRequestLimits {
  std::chrono::milliseconds timeout = kTelegramRequestTimeout;
  std::size_t max_body_bytes = kTelegramReplyLimit;
};

// The sign-in client. Copies share the HTTP client and the session slot.
class TelegramAuthClient {
 public:
  explicit TelegramAuthClient(ApiClient api, TelegramRequestLimits limits = {});

  const ApiClient& api() const { return api_; }
  const TelegramRequestLimits& limits() const { return limits_; }

 private:
  struct SessionSlot;
  friend void set_telegram_session(const TelegramAuthClient& client,
                                   std::optional<auth::TelegramSession> session);
  friend std::optional<auth::TelegramSession> current_telegram_session(
      const TelegramAuthClient& client);

  ApiClient api_;
  TelegramRequestLimits limits_;
  std::shared_ptr<SessionSlot> slot_;
};

// A client with an empty session slot.
TelegramAuthClient new_telegram_auth_client(ApiClient api);

// Replaces the stored session whole; nothing empties the slot.
void set_telegram_session(const TelegramAuthClient& client,
                          std::optional<auth::TelegramSession> session);

// A copy of the stored session, or nothing. The slot's lock is held only for the copy.
std::optional<auth::TelegramSession> current_telegram_session(const TelegramAuthClient& client);

// The reply of one sign-in request: its body when the status is 2xx. The URL is `path` resolved
// against the server's base URL (the base's own path, query and fragment are replaced). A URL
// that cannot be formed, or that would carry a secret over plain http to a host other than
// loopback, is `InvalidResponse` and nothing is sent; a failed exchange or body read (the time-out
// included) is `Network`; a 2xx body over the limit is `InvalidResponse`. Any other status is
// logged at warn ("Telegram authentication request failed", field `http_status`) and mapped: 401
// and 403 `Unauthorized`; 404 `ApiUnavailable` on the challenges path, else `Network`; 503
// `NotConfigured`; anything else `Network`.
boost::asio::awaitable<std::expected<std::string, TelegramAuthError>> send_telegram_request(
    ApiClient api, HttpMethod method, std::string path, std::optional<std::string> bearer_token,
    std::optional<std::string> poll_secret, TelegramRequestLimits limits = {});

// A created challenge as the launcher may use it: its `id` is 43 characters of A-Z, a-z, 0-9,
// "-" and "_" (so it goes into a path unescaped), and its `url` is an absolute https link to
// Telegram's short-link host with no user name or password (scheme and host compared after
// normalisation; port, path and query free). The returned challenge carries the link as the URL
// parser writes it; that form is what is shown and opened. Anything else is `InvalidResponse`.
std::expected<auth::TelegramChallenge, TelegramAuthError> validate_telegram_challenge(
    auth::TelegramChallenge challenge);

// POST "/api/auth/telegram/challenges": a new, validated challenge.
boost::asio::awaitable<std::expected<auth::TelegramChallenge, TelegramAuthError>>
create_telegram_challenge(ApiClient api, TelegramRequestLimits limits = {});

// GET "/api/auth/telegram/challenges/" + id with the poll secret: the challenge's status.
boost::asio::awaitable<std::expected<auth::Status, TelegramAuthError>> poll_telegram_challenge(
    ApiClient api, auth::TelegramChallenge challenge, TelegramRequestLimits limits = {});

// POST "/api/auth/telegram/challenges/" + id + "/exchange" with the poll secret: the session of
// a confirmed challenge.
boost::asio::awaitable<std::expected<auth::TelegramSession, TelegramAuthError>>
exchange_telegram_challenge(ApiClient api, auth::TelegramChallenge challenge,
                            TelegramRequestLimits limits = {});

// DELETE "/api/auth/telegram/challenges/" + id with the poll secret. The outcome is dropped.
boost::asio::awaitable<void> delete_telegram_challenge(ApiClient api,
                                                       auth::TelegramChallenge challenge,
                                                       TelegramRequestLimits limits = {});

// POST "/api/auth/logout" with the session token. Success is a 2xx reply holding any JSON
// document ("null" included).
boost::asio::awaitable<std::expected<void, TelegramAuthError>> logout_telegram_session(
    ApiClient api, std::string token, TelegramRequestLimits limits = {});

// GET "/api/auth/me" with the session token; the reply must be a `TelegramUser`.
boost::asio::awaitable<std::expected<auth::TelegramUser, TelegramAuthError>> fetch_telegram_user(
    ApiClient api, std::string token, TelegramRequestLimits limits = {});

// Asks the launcher server who is signed in with the stored session. `Unauthorized` when no
// session is stored (nothing is sent), when the server refuses the token, or when the user it
// reports is banned, has another login or nickname than the stored session's, or a nickname that
// is not a valid offline player name. Never changes the stored session.
boost::asio::awaitable<std::expected<auth::TelegramUser, TelegramAuthError>> authenticate_telegram(
    TelegramAuthClient client);

}  // namespace launcher_core
