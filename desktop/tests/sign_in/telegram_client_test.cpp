// The sign-in client's six requests against the local server and its bot: what goes over the
// wire, how replies map to errors, the body limit, and the check of a created challenge.

#include <gtest/gtest.h>

#include <set>

#include "core/auth/telegram.hpp"
#include "core/runtime/log.hpp"
#include "desktop/tests/sign_in/sign_in_support.hpp"

namespace sign_in_test {
namespace {

namespace auth = launcher_core::auth;
using devserver::Faults;
using launcher_core::TelegramAuthError;

// Creation posts to this path itself; polling, exchange and deletion append "/" and the challenge
// id, so an exact rule on this path leaves them alone.
constexpr std::string_view kChallenges = "/api/auth/telegram/challenges";

// Builds a creation reply in which the id and the link alone vary, so they decide whether it is
// accepted. Both are inserted without JSON escaping: pass no quotes or backslashes.
std::string challenge_json(std::string_view id, std::string_view url) {
  return R"({"id":")" + std::string(id) +
         R"(","poll_secret":"poll-secret-1","code":"C0DE","url":")" + std::string(url) +
         R"(","expires_at":4102444800000})";
}

// 43 characters is the one accepted length: the id table below has 42 and 44 refused.
const std::string kGoodId(43, 'a');

// Runs client calls one after another against a server of its own while a capturing sink collects
// what the client logs. Tests change the server's answers with set_rules() and read the outcome
// from the returned result, the server's request log and warnings().
class TelegramClientTest : public ::testing::Test {
 protected:
  // The base URL exists once the server has started, so server_ is initialised before api_. The
  // sink that was in place is kept for the destructor.
  TelegramClientTest() : server_(start_server()), api_(network_.api(server_->base_url())) {
    sink_ = std::make_shared<launcher_core::CapturingLogSink>();
    previous_sink_ = launcher_core::set_log_sink(sink_);
  }
  // Puts the earlier sink back, so that events logged after this test do not land in its sink.
  ~TelegramClientTest() override { launcher_core::set_log_sink(previous_sink_); }

  // Blocks the test's thread until the coroutine has finished. Calls therefore never overlap, and
  // the server logs requests in the order in which a test makes them.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return network_.runtime().block_on(std::move(task));
  }

  // Throws instead of using ASSERT_TRUE, because GoogleTest's fatal assertions work only in
  // functions that return void.
  auth::TelegramChallenge create() {
    auto challenge = run(launcher_core::create_telegram_challenge(api_));
    if (!challenge) throw std::runtime_error("no challenge: " + challenge.error().debug());
    return *challenge;
  }

  // Starts from a default Faults, so the new rules replace those of the previous call instead of
  // adding to them, and any other fault goes back to its default.
  void set_rules(std::vector<devserver::FaultRule> rules) {
    Faults faults;
    faults.rules = std::move(rules);
    server_->set_faults(std::move(faults));
  }

  // The result covers everything since the fixture was built, so a test that loops has to compare
  // against an earlier count.
  std::vector<launcher_core::LogEvent> warnings() const {
    return sink_->events_with_message("Telegram authentication request failed");
  }

  // Members are destroyed in reverse order: the API client and the server go before the network
  // whose runtime and HTTP client were used to reach them.
  Network network_;
  std::unique_ptr<devserver::DevServer> server_;
  launcher_core::ApiClient api_;
  std::shared_ptr<launcher_core::CapturingLogSink> sink_;
  std::shared_ptr<launcher_core::LogSink> previous_sink_;
};

// Performs the six operations, creation twice, and compares the whole request log with a table, so
// an extra, missing or reordered request fails as well as a wrong header.
TEST_F(TelegramClientTest, EachRequestCarriesOnlyItsOwnSecret) {
  const auth::TelegramChallenge challenge = create();
  ASSERT_TRUE(run(launcher_core::poll_telegram_challenge(api_, challenge)));
  server_->confirm_telegram_challenges();
  auto session = run(launcher_core::exchange_telegram_challenge(api_, challenge));
  ASSERT_TRUE(session) << session.error().debug();
  // The first challenge has been exchanged by now, so the deletion gets one of its own; its
  // different id also shows in the expected path.
  const auth::TelegramChallenge other = create();
  run(launcher_core::delete_telegram_challenge(api_, other));
  ASSERT_TRUE(run(launcher_core::fetch_telegram_user(api_, session->token)));
  ASSERT_TRUE(run(launcher_core::logout_telegram_session(api_, session->token)));

  struct Expected {
    std::string method;
    std::string path;
    std::optional<std::string> token;   // what the Authorization header matched
    std::optional<std::string> secret;  // what X-Poll-Secret matched
  };
  const std::string path = std::string(kChallenges) + "/" + challenge.id;
  const std::vector<Expected> expected = {
      {"POST", std::string(kChallenges), std::nullopt, std::nullopt},
      {"GET", path, std::nullopt, "match"},
      {"POST", path + "/exchange", std::nullopt, "match"},
      {"POST", std::string(kChallenges), std::nullopt, std::nullopt},
      {"DELETE", std::string(kChallenges) + "/" + other.id, std::nullopt, "match"},
      {"GET", "/api/auth/me", "issued", std::nullopt},
      {"POST", "/api/auth/logout", "issued", std::nullopt},
  };
  const auto log = server_->requests();
  // Fatal, because the loop below indexes the expected table with positions of the log.
  ASSERT_EQ(log.size(), expected.size());
  // Headers left out of the comparison. Whatever else a request carries counts as its own, so a
  // stray Content-Type, or a poll secret sent along with a token, makes the sets differ.
  const std::set<std::string> common = {"Host", "User-Agent", "Accept", "Accept-Encoding",
                                        "Content-Length"};
  for (std::size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(log[i].method + " " + log[i].target);
    EXPECT_EQ(log[i].method, expected[i].method);
    EXPECT_EQ(log[i].target, expected[i].path);
    EXPECT_EQ(log[i].status, 200u);
    EXPECT_EQ(log[i].authorization, expected[i].token);
    EXPECT_EQ(log[i].poll_secret, expected[i].secret);
    EXPECT_EQ(log[i].request_body_bytes, 0u);
    std::set<std::string> own;
    for (const auto& name : log[i].headers) {
      if (!common.contains(name)) own.insert(name);
    }
    std::set<std::string> wanted;
    if (expected[i].token) wanted.insert("Authorization");
    if (expected[i].secret) wanted.insert("X-Poll-Secret");
    EXPECT_EQ(own, wanted) << "no body, no Content-Type, no header of its own";
  }
  EXPECT_TRUE(warnings().empty());
}

// Tries seven statuses on five operations, 35 refusals in all. The status decides the error,
// except that 404 also depends on the operation: ApiUnavailable for creation, Network for the
// others.
TEST_F(TelegramClientTest, RefusedRepliesMapToTheirErrorsWithOneWarningEach) {
  // Created before any rule is set, so polling and exchange use the id of a challenge that the
  // server really issued.
  const auth::TelegramChallenge challenge = create();
  const std::string path = std::string(kChallenges) + "/" + challenge.id;
  using Operation = std::function<std::optional<TelegramAuthError>()>;
  // The operations return results with different value types; reducing them to an optional error
  // lets one table hold them all.
  auto error_of = [](const auto& result) -> std::optional<TelegramAuthError> {
    if (result) return std::nullopt;
    return result.error();
  };
  const std::vector<std::tuple<std::string, std::string, Operation>> operations = {
      {"create", std::string(kChallenges),
       [&] { return error_of(run(launcher_core::create_telegram_challenge(api_))); }},
      {"poll", path,
       [&] { return error_of(run(launcher_core::poll_telegram_challenge(api_, challenge))); }},
      {"exchange", path + "/exchange",
       [&] { return error_of(run(launcher_core::exchange_telegram_challenge(api_, challenge))); }},
      {"me", "/api/auth/me",
       [&] { return error_of(run(launcher_core::fetch_telegram_user(api_, "t"))); }},
      {"logout", "/api/auth/logout",
       [&] { return error_of(run(launcher_core::logout_telegram_session(api_, "t"))); }},
  };
  for (const auto& [name, target, operation] : operations) {
    for (unsigned status : {404u, 503u, 500u, 502u, 302u, 401u, 403u}) {
      SCOPED_TRACE(name + " " + std::to_string(status));
      set_rules({status_rule(target, status)});
      // The sink keeps the warnings of earlier rounds, so "exactly one" is checked as growth by
      // one.
      const std::size_t before = warnings().size();
      const auto error = operation();
      ASSERT_TRUE(error);
      // A 302 ends as Network, and the warning below reports the 302 itself: the redirect is
      // treated as a refusal and is not followed.
      const TelegramAuthError expected =
          status == 404
              ? (name == "create" ? TelegramAuthError::ApiUnavailable : TelegramAuthError::Network)
          : status == 503                  ? TelegramAuthError::NotConfigured
          : status == 401 || status == 403 ? TelegramAuthError::Unauthorized
                                           : TelegramAuthError::Network;
      EXPECT_EQ(*error, expected) << error->debug();
      const auto events = warnings();
      ASSERT_EQ(events.size(), before + 1);
      EXPECT_EQ(events.back().level, launcher_core::LogLevel::Warn);
      EXPECT_EQ(events.back().target, "launcher_core::auth::telegram");
      EXPECT_EQ(*events.back().field("http_status"), std::to_string(status));
    }
  }
  // A refused deletion is silent but for its warning.
  set_rules({status_rule(path, 500)});
  run(launcher_core::delete_telegram_challenge(api_, challenge));
  EXPECT_EQ(*warnings().back().field("http_status"), "500");
}

// Checks the size limit at its edge, then that a reply has to be a single JSON document, even
// where its content is not used.
TEST_F(TelegramClientTest, ReplyBodiesAreReadUpToTheLimitAndMustBeOneDocument) {
  const std::string user = R"({"login":"l","nickname":"Nick","registrationStatus":"r","pad":")";
  // The padding fills what the opening text and the two closing characters leave free, which makes
  // the document exactly 65,536 bytes long.
  const std::string exact = user + std::string(65536 - user.size() - 2, 'p') + "\"}";
  ASSERT_EQ(exact.size(), 65536u);
  struct Case {
    std::string body;
    bool accepted;
  };
  // The third body is 65,532 bytes of the long document plus a quote, a brace, a space and a
  // newline: 65,536 again, so trailing whitespace is fine while it fits. The last one is short but
  // has text after the document.
  const Case me_cases[] = {
      {exact, true},
      {exact + " ", false},  // 65,537 bytes, even though the extra byte is a space
      {exact.substr(0, 65535 - 3) + "\"} \n", true},
      {R"({"login":"l","nickname":"Nick","registrationStatus":"r"} x)", false},
  };
  for (const auto& c : me_cases) {
    SCOPED_TRACE(c.body.size());
    set_rules({status_rule("/api/auth/me", 200, c.body)});
    auto fetched = run(launcher_core::fetch_telegram_user(api_, "t"));
    EXPECT_EQ(fetched.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(fetched.error(), TelegramAuthError::InvalidResponse);
    }
  }

  const auth::TelegramChallenge challenge = create();
  const std::string path = std::string(kChallenges) + "/" + challenge.id;
  // Logout and deletion use nothing from the reply, so an object, null or an array will do. An
  // empty body and two documents in a row are still refused.
  const Case ignored_cases[] = {
      {"", false}, {"{}", true}, {"null", true}, {"[1, 2] \r\n", true}, {"{} {}", false}};
  for (const auto& c : ignored_cases) {
    SCOPED_TRACE("'" + c.body + "'");
    // Both rules go into one call, since a second call would drop the first rule.
    set_rules({status_rule("/api/auth/logout", 200, c.body), status_rule(path, 200, c.body)});
    auto logout = run(launcher_core::logout_telegram_session(api_, "t"));
    EXPECT_EQ(logout.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(logout.error(), TelegramAuthError::InvalidResponse);
    }
    run(launcher_core::delete_telegram_challenge(api_, challenge));  // any outcome is dropped
  }
  // A malformed reply with status 200 is reported through the error alone; the warning belongs to
  // refused statuses.
  EXPECT_TRUE(warnings().empty());
}

TEST_F(TelegramClientTest, ACreatedChallengeNeedsAPlainIdAndAnHttpsLinkToTelegram) {
  struct Case {
    std::string id;
    std::string url;
    std::optional<std::string> shown;  // the link kept, when accepted
  };
  // The ids ending in "+", "/" and "=" are 42 + 1 = 43 characters long, so the character is what
  // gets them refused, while "-" and "_" pass. A link needs https, the exact host t.me and no user
  // information. Accepted links are kept normalised: the host in lower case, the path's case
  // untouched, port 443 dropped and 8443 kept.
  const Case cases[] = {
      {kGoodId, "https://t.me/QuorvaleBot?start=C0DE", "https://t.me/QuorvaleBot?start=C0DE"},
      {std::string(42, 'a'), "https://t.me/bot", std::nullopt},
      {std::string(44, 'a'), "https://t.me/bot", std::nullopt},
      {std::string(42, 'a') + "+", "https://t.me/bot", std::nullopt},
      {std::string(42, 'a') + "/", "https://t.me/bot", std::nullopt},
      {std::string(42, 'a') + "=", "https://t.me/bot", std::nullopt},
      {std::string(21, '-') + std::string(22, '_'), "https://t.me/bot", "https://t.me/bot"},
      {kGoodId, "http://t.me/bot", std::nullopt},
      {kGoodId, "https://telegram.me/bot", std::nullopt},
      {kGoodId, "https://t.me.example/bot", std::nullopt},
      {kGoodId, "https://user@t.me/bot", std::nullopt},
      {kGoodId, "https://:secret@t.me/bot", std::nullopt},
      {kGoodId, "/bot", std::nullopt},
      {kGoodId, "https://T.ME/Bot", "https://t.me/Bot"},
      {kGoodId, "https://t.me:8443/bot", "https://t.me:8443/bot"},
      {kGoodId, "https://t.me:443/bot", "https://t.me/bot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.url);
    // The rule answers in place of the server's own creation, so the client sees exactly the id
    // and link of this row.
    set_rules({status_rule(std::string(kChallenges), 200, challenge_json(c.id, c.url))});
    auto challenge = run(launcher_core::create_telegram_challenge(api_));
    // Fatal, so that the branch for an accepted challenge can read the expected link.
    ASSERT_EQ(challenge.has_value(), c.shown.has_value());
    if (challenge) {
      EXPECT_EQ(challenge->url, *c.shown);
      EXPECT_EQ(challenge->code, "C0DE");
      EXPECT_EQ(challenge->expires_at, 4102444800000u);
    } else {
      EXPECT_EQ(challenge.error(), TelegramAuthError::InvalidResponse);
    }
  }
}

}  // namespace
}  // namespace sign_in_test
