// The sign-in client's session slot and its check of the stored session against the launcher
// server, over loopback HTTP.

#include "core/auth/telegram.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/runtime/log.hpp"
#include "core/runtime/runtime.hpp"
#include "tests/support/http_server.hpp"

namespace launcher_core {
namespace {

using test_support::ScriptedResponse;
using test_support::TestHttpServer;

// The stored half of the comparison: a reply built with user_json("dev", "DevPlayer") agrees with
// it in login and nickname. The token is a recognisable text, so tests can look for it in the
// request header and in log lines.
auth::TelegramSession dev_session() {
  return auth::TelegramSession{"secret-token", 1700000000000, {"dev", "DevPlayer", "registered"}};
}

// Joins the arguments in without escaping, so they must hold no quotes or backslashes.
std::string user_json(std::string_view login, std::string_view nickname,
                      std::string_view status = "registered") {
  return "{\"login\":\"" + std::string(login) + "\",\"nickname\":\"" + std::string(nickname) +
         "\",\"registrationStatus\":\"" + std::string(status) + "\"}";
}

class TelegramTest : public ::testing::Test {
 protected:
  // The client is built on the runtime's executor, so runtime_ has to be constructed first. The
  // result of build_http_client is dereferenced unchecked.
  TelegramTest() : runtime_(2, 1) { client_.emplace(*build_http_client(runtime_.executor())); }
  // The client goes while its executor still runs. Left to member destruction, it would go after
  // the shutdown; client_ is an optional so that it can be dropped early.
  ~TelegramTest() override {
    client_.reset();
    runtime_.shutdown();
  }

  // Without an argument the base points at the test server and carries a path and a query on
  // purpose: requests must still arrive at plain /api/auth/me. Each call makes a client with its
  // own empty session slot.
  TelegramAuthClient auth_client(std::string base = {}) {
    if (base.empty()) base = server_.url("/launcher/base?query=1");
    return new_telegram_auth_client(ApiClient{*Url::parse(base), *client_});
  }

  // Blocks the test thread until the asynchronous check has finished on runtime_.
  std::expected<auth::TelegramUser, TelegramAuthError> authenticate(
      const TelegramAuthClient& client) {
    return runtime_.block_on(authenticate_telegram(client));
  }

  // Declared first, so it is destroyed last, after the server and the client.
  Runtime runtime_;
  TestHttpServer server_;
  std::optional<HttpClient> client_;
};

TEST_F(TelegramTest, AnEmptySlotIsUnauthorizedWithoutARequest) {
  const auto client = auth_client();
  EXPECT_FALSE(current_telegram_session(client));
  EXPECT_EQ(authenticate(client).error().kind(), TelegramAuthError::Unauthorized);
  // A 401 reply would give the same error kind, so the request count is what proves that the slot
  // alone decided.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(TelegramTest, TheStoredSessionIsCheckedWithItsTokenAtTheServersRoot) {
  server_.on("/api/auth/me", ScriptedResponse::ok(user_json("dev", "DevPlayer")));
  const auto client = auth_client();
  set_telegram_session(client, dev_session());
  const TelegramAuthClient copy = client;  // copies share the slot
  const auto user = authenticate(copy);
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_EQ(user->nickname, "DevPlayer");
  const auto requests = server_.requests();
  // Stops here on a wrong count, because the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/auth/me");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-token");

  // The authentication above would also pass if a copy took its own snapshot of the session.
  // Clearing through one client and seeing it through the other is what proves the shared slot.
  set_telegram_session(client, std::nullopt);
  EXPECT_FALSE(current_telegram_session(copy));
}

TEST_F(TelegramTest, RepliesAreMappedToSignInErrors) {
  const std::string valid = user_json("dev", "DevPlayer");
  // Drops the closing brace (-1), adds the 8 characters that open the pad member and the 2 that
  // close it, so 9 bytes come on top of the filler. The filler is therefore the limit minus
  // valid.size() minus 9. The limit must be at least that large, or the unsigned subtraction
  // wraps.
  const std::string padded_exactly = valid.substr(0, valid.size() - 1) + ",\"pad\":\"" +
                                     std::string(kTelegramReplyLimit - valid.size() - 9, 'x') +
                                     "\"}";
  ASSERT_EQ(padded_exactly.size(), kTelegramReplyLimit);
  const struct {
    const char* name;
    ScriptedResponse reply;
    // nullopt means that the reply is accepted.
    std::optional<TelegramAuthError::Kind> error;
  } cases[] = {
      {"banned", ScriptedResponse::ok(user_json("dev", "DevPlayer", "banned")),
       TelegramAuthError::Unauthorized},
      {"banned in other letters passes",
       ScriptedResponse::ok(user_json("dev", "DevPlayer", "Banned")), std::nullopt},
      {"changed nickname", ScriptedResponse::ok(user_json("dev", "OtherPlayer")),
       TelegramAuthError::Unauthorized},
      {"other login", ScriptedResponse::ok(user_json("someone", "DevPlayer")),
       TelegramAuthError::Unauthorized},
      {"401", ScriptedResponse::with_status(401), TelegramAuthError::Unauthorized},
      {"403", ScriptedResponse::with_status(403), TelegramAuthError::Unauthorized},
      {"404 outside the challenges path", ScriptedResponse::with_status(404),
       TelegramAuthError::Network},
      {"503", ScriptedResponse::with_status(503), TelegramAuthError::NotConfigured},
      {"500", ScriptedResponse::with_status(500), TelegramAuthError::Network},
      {"not a user", ScriptedResponse::ok("{\"login\":\"dev\"}"),
       TelegramAuthError::InvalidResponse},
      {"trailing text", ScriptedResponse::ok(valid + " x"), TelegramAuthError::InvalidResponse},
      {"trailing white space", ScriptedResponse::ok(valid + " \r\n"), std::nullopt},
      {"exactly the limit", ScriptedResponse::ok(padded_exactly), std::nullopt},
      {"one byte over the limit", ScriptedResponse::ok(padded_exactly + " "),
       TelegramAuthError::InvalidResponse},
      {"connection reset", ScriptedResponse::connection_reset(), TelegramAuthError::Network},
  };
  for (const auto& c : cases) {
    // The cases share one server, so each sets the reply for the same path anew, while a fresh
    // client keeps the session slots apart.
    server_.on("/api/auth/me", c.reply);
    const auto client = auth_client();
    set_telegram_session(client, dev_session());
    const auto user = authenticate(client);
    if (c.error) {
      EXPECT_FALSE(user) << c.name;
      // Reading error() of an expected that holds a value is undefined, so the kind is compared
      // only after a refusal.
      if (!user) {
        EXPECT_EQ(user.error().kind(), *c.error) << c.name;
      }
    } else {
      EXPECT_TRUE(user) << c.name;
    }
    // The check never changes what is stored.
    EXPECT_EQ(current_telegram_session(client), dev_session()) << c.name;
  }
}

TEST_F(TelegramTest, ANicknameThatIsNoPlayerNameIsRefused) {
  server_.on("/api/auth/me", ScriptedResponse::ok(user_json("dev", "Ab")));
  const auto client = auth_client();
  auto session = dev_session();
  // The stored and the returned nickname agree, so the refusal comes from the name itself and not
  // from a mismatch.
  session.user.nickname = "Ab";
  set_telegram_session(client, session);
  EXPECT_EQ(authenticate(client).error().kind(), TelegramAuthError::Unauthorized);
}

TEST_F(TelegramTest, RefusedRepliesAreLoggedWithTheirStatusAndNeverTheToken) {
  auto sink = std::make_shared<CapturingLogSink>();
  // Installed before the request, so that its log events reach the sink.
  ScopedLogSink scoped(sink);
  server_.on("/api/auth/me", ScriptedResponse::with_status(502));
  const auto client = auth_client();
  set_telegram_session(client, dev_session());
  EXPECT_EQ(authenticate(client).error().kind(), TelegramAuthError::Network);
  const auto events = sink->events_with_message("Telegram authentication request failed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, LogLevel::Warn);
  EXPECT_EQ(events[0].target, "launcher_core::auth::telegram");
  EXPECT_EQ(*events[0].field("http_status"), "502");
  // Looks through every captured event in its formatted form, not just the warning, so a token
  // placed in a field of another event would be found too.
  for (const auto& event : sink->events()) {
    EXPECT_EQ(format_log_line(event).find("secret-token"), std::string::npos);
  }
}

TEST_F(TelegramTest, ATokenIsNeverSentOverPlainHttpToAnotherHost) {
  const auto client = auth_client("http://example.invalid/");
  set_telegram_session(client, dev_session());
  // A broken connection is reported as Network in the table above, so InvalidResponse tells a
  // refusal to send apart from a failed attempt. The host's top-level domain is reserved and never
  // resolves.
  EXPECT_EQ(authenticate(client).error().kind(), TelegramAuthError::InvalidResponse);
}

}  // namespace
}  // namespace launcher_core
