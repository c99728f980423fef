/*
 * Plays the Telegram sign-in service in memory: a challenge is created, polled with its secret,
 * confirmed, then exchanged for a bearer token that logout can revoke. Requests go through
 * answer(), which matches the path, then checks method, challenge and secret before it changes
 * anything. The lookups for issued users and for log labels read the same maps, so they take the
 * same mutex. Switches arrive with each request, so a change in them affects challenges that are
 * already open.
 */
#include "tools/devserver/telegram_bot.hpp"

#include "core/json/writer.hpp"

namespace devserver {

namespace {

namespace json = launcher_core::json;

constexpr std::string_view kChallenges = "/api/auth/telegram/challenges";
constexpr std::string_view kLogout = "/api/auth/logout";
// The URL-safe alphabet has no "/", so a generated id is a single path segment, which challenge_of
// relies on.
constexpr std::string_view kBase64Url =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// I, O, 0 and 1 are left out because they are easily confused when a person reads the code.
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
// The secrets the bot hands out start with these markers, so tests can look for them in logs and
// output (where they must never appear).
constexpr std::string_view kTokenMarker = "tgtoken-";
constexpr std::string_view kSecretMarker = "pollsecret-";
// An issued session's lifetime, as the server reports it.
constexpr std::uint64_t kSessionLifetimeMs = 30ULL * 24 * 3600 * 1000;

// Wall-clock milliseconds since the Unix epoch, for the expiry times clients see; measured delays
// use steady_clock instead.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

TelegramBot::Reply error(unsigned status, std::string_view message) {
  std::string body = "{\"error\":";
  json::append_escaped_string(body, message);
  body += "}";
  return {status, std::move(body)};
}

// "ID" and whether the path asks for the exchange, for ".../challenges/ID[/exchange]".
std::optional<std::pair<std::string_view, bool>> challenge_of(std::string_view path) {
  // The size test comes before the index, and also turns away the bare collection path with or
  // without a trailing slash. ".../challenges/abc/exchange" gives {"abc", true}, and
  // ".../challenges/abc" gives {"abc", false}. The returned view points into path, which must
  // outlive it.
  if (!path.starts_with(kChallenges) || path.size() <= kChallenges.size() + 1 ||
      path[kChallenges.size()] != '/') {
    return std::nullopt;
  }
  std::string_view rest = path.substr(kChallenges.size() + 1);
  bool exchange = false;
  if (rest.ends_with("/exchange")) {
    rest.remove_suffix(std::string_view("/exchange").size());
    exchange = true;
  }
  // Runs after the suffix is cut, so ".../challenges//exchange" is refused for its empty id and
  // ".../challenges/a/b" for its extra segment.
  if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
  return std::pair{rest, exchange};
}

void write_user(json::Writer& w, const TelegramBot::User& user) {
  w.begin_object();
  w.key("login");
  w.string(user.login);
  w.key("nickname");
  w.string(user.nickname);
  w.key("registrationStatus");
  w.string(user.registration_status);
  w.end_object();
}

}  // namespace

// Advances the shared generator, so the caller must hold mutex_, as answer() does. The
// distribution includes both ends, hence size() - 1; the alphabet must not be empty.
std::string TelegramBot::random_text(std::size_t length, std::string_view alphabet) {
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += alphabet[pick(random_)];
  return text;
}

// The order of the tests decides: refusal beats confirmation, and confirmation beats expiry. With
// confirm_after_ms at 500, a poll 499 ms after creation is still "pending" and one at 500 ms is
// "confirmed", even if the lifetime was shorter.
std::string TelegramBot::status_of(const Challenge& challenge,
                                   const TelegramSwitches& switches) const {
  if (switches.refuse) return "rejected";
  const bool confirmed =
      challenge.confirmed ||
      (switches.confirm_after_ms && std::chrono::steady_clock::now() - challenge.created >=
                                        std::chrono::milliseconds(*switches.confirm_after_ms));
  if (confirmed) return "confirmed";
  if (now_ms() >= challenge.expires_at) return "expired";
  return "pending";
}

// Returns nullopt for a path that isn't the bot's, which differs from a 404 for an unknown
// challenge. The lock is held throughout, so two exchanges of one challenge can't both succeed.
std::optional<TelegramBot::Reply> TelegramBot::answer(std::string_view method,
                                                      std::string_view path,
                                                      std::optional<std::string_view> poll_secret,
                                                      std::optional<std::string_view> authorization,
                                                      const TelegramSwitches& switches) {
  std::lock_guard lock(mutex_);
  if (path == kLogout) {
    if (method != "POST") return error(405, "method not allowed");
    if (!authorization || !authorization->starts_with("Bearer ")) {
      return error(401, "unauthorized");
    }
    const std::string_view token = authorization->substr(7);
    // A second logout with the same token gets 401, since the first one put it in revoked_.
    if (issued_.find(token) == issued_.end() || revoked_.contains(token)) {
      return error(401, "unauthorized");
    }
    // The token stays in issued_ too; revocation is an added mark, which lets authorization_match
    // tell "revoked" from "unknown".
    revoked_.emplace(token);
    return Reply{200, "{}"};
  }
  if (path == kChallenges) {
    if (method != "POST") return error(405, "method not allowed");
    Challenge challenge;
    challenge.secret = std::string(kSecretMarker) + random_text(32, kBase64Url);
    challenge.code = random_text(6, kCodeAlphabet);
    challenge.created = std::chrono::steady_clock::now();
    challenge.expires_at = now_ms() + switches.lifetime_ms;
    if (switches.lifetime_ms == 0) challenge.expires_at = now_ms();
    const std::string id = random_text(43, kBase64Url);
    json::Writer w(json::Layout::Compact);
    w.begin_object();
    w.key("id");
    w.string(id);
    w.key("poll_secret");
    w.string(challenge.secret);
    w.key("code");
    w.string(challenge.code);
    w.key("url");
    w.string("https://t.me/QuorvaleDemoBot?start=" + challenge.code);
    w.key("expires_at");
    w.u64(challenge.expires_at);
    w.end_object();
    // Moving the challenge comes last because the reply above still reads its secret and code.
    challenges_.emplace(id, std::move(challenge));
    return Reply{200, w.take()};
  }
  auto target = challenge_of(path);
  if (!target) return std::nullopt;
  const auto [id, exchange] = *target;
  const bool allowed = exchange ? method == "POST" : (method == "GET" || method == "DELETE");
  if (!allowed) return error(405, "method not allowed");
  auto found = challenges_.find(id);
  if (found == challenges_.end()) return error(404, "no such challenge");
  if (!poll_secret || *poll_secret != found->second.secret) return error(403, "wrong poll secret");
  if (method == "DELETE") {
    challenges_.erase(found);
    return Reply{200, "{}"};
  }
  // A copy, so it stays valid after the challenge is erased below.
  const std::string status = status_of(found->second, switches);
  if (!exchange) {
    json::Writer w(json::Layout::Compact);
    w.begin_object();
    w.key("status");
    w.string(status);
    w.end_object();
    return Reply{200, w.take()};
  }
  if (status != "confirmed") return error(409, "the challenge is not confirmed");
  // Erasing makes the exchange single-use: a repeat gets 404. A 409 above leaves the challenge
  // open for another try.
  challenges_.erase(found);
  // Taken from the switches at exchange time, so later changes to them don't alter a session
  // already issued.
  const User user{switches.login, switches.nickname, switches.registration_status};
  const std::string token = std::string(kTokenMarker) + random_text(32, kBase64Url);
  issued_.emplace(token, user);
  json::Writer w(json::Layout::Compact);
  w.begin_object();
  w.key("token");
  w.string(token);
  w.key("expires_at");
  w.u64(now_ms() + kSessionLifetimeMs);
  w.key("user");
  write_user(w, user);
  w.end_object();
  return Reply{200, w.take()};
}

std::optional<TelegramBot::User> TelegramBot::issued_user(std::string_view token) const {
  std::lock_guard lock(mutex_);
  auto found = issued_.find(token);
  if (found == issued_.end() || revoked_.contains(token)) return std::nullopt;
  return found->second;
}

// Revoked is tested first because a revoked token is also in issued_. The answer depends on
// timing: a logout's own token reads "issued" before answer() runs and "revoked" after.
std::string TelegramBot::authorization_match(std::string_view header) const {
  if (!header.starts_with("Bearer ")) return "unknown";
  const std::string_view token = header.substr(7);
  std::lock_guard lock(mutex_);
  if (revoked_.contains(token)) return "revoked";
  if (issued_.contains(token)) return "issued";
  return "unknown";
}

// Must run before answer() to label a DELETE or a successful exchange "match"; afterwards the
// challenge is gone and the result is "no-challenge".
std::string TelegramBot::poll_secret_match(std::string_view path, std::string_view secret) const {
  auto target = challenge_of(path);
  if (!target) return "no-challenge";
  std::lock_guard lock(mutex_);
  auto found = challenges_.find(target->first);
  if (found == challenges_.end()) return "no-challenge";
  return found->second.secret == secret ? "match" : "mismatch";
}

std::size_t TelegramBot::confirm_all() {
  std::lock_guard lock(mutex_);
  std::size_t confirmed = 0;
  for (auto& [id, challenge] : challenges_) {
    // Counts just the newly confirmed: with three challenges, one confirmed earlier, the result is
    // 2, and an immediate second call gives 0.
    if (!challenge.confirmed) ++confirmed;
    challenge.confirmed = true;
  }
  return confirmed;
}

TelegramBot::State TelegramBot::state() const {
  std::lock_guard lock(mutex_);
  // The issued count includes revoked sessions, and the challenge count includes confirmed or
  // expired ones not yet exchanged or deleted.
  return State{challenges_.size(), issued_.size(), revoked_.size()};
}

}  // namespace devserver
