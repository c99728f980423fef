#include "core/net/http.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <set>
#include <thread>

#include "core/net/http_engine.hpp"
#include "core/runtime/runtime.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/test_ca.hpp"

namespace launcher_core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;
using ::testing::HasSubstr;
using ::testing::Not;

Url url(std::string_view text) {
  auto parsed = Url::parse(text);
  if (!parsed) throw std::runtime_error("bad test URL " + std::string(text));
  return *parsed;
}

// A whole exchange: the head, then every body chunk until the end or an error.
struct Exchange {
  HttpStatus status;
  ContentLength length;
  HttpHeaders headers;
  std::string body;
  std::optional<HttpError> body_error;
  std::size_t largest_chunk = 0;
};

asio::awaitable<std::expected<Exchange, HttpError>> exchange(
    HttpClient client, HttpRequest request,
    std::chrono::milliseconds pause_after_first_chunk = 0ms) {
  auto response = co_await client.send(std::move(request));
  if (!response) co_return std::unexpected(response.error());
  Exchange result{response->status(), response->content_length(), response->headers(), {}, {}, 0};
  bool first = true;
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) {
      result.body_error = chunk.error();
      break;
    }
    if (!*chunk) break;
    EXPECT_FALSE((*chunk)->empty());
    result.largest_chunk = std::max(result.largest_chunk, (*chunk)->size());
    result.body += **chunk;
    if (first && pause_after_first_chunk.count() > 0) {
      // Fall behind the sender for a while.
      asio::steady_timer timer(co_await asio::this_coro::executor, pause_after_first_chunk);
      co_await timer.async_wait(asio::use_awaitable);
    }
    first = false;
  }
  co_return result;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Let posted clean-ups run while the context is still whole.
    context.restart();
    context.poll();
  }

  HttpClient make_client(HttpClientOptions options = {}) {
    auto client = build_http_client(context.get_executor(), std::move(options));
    if (!client) throw std::runtime_error(format_error_chain(client.error()).message);
    return std::move(*client);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return test_support::run_to_completion(context, std::move(task));
  }

  std::expected<Exchange, HttpError> get(const HttpClient& client, std::string_view path) {
    return run(exchange(client, HttpRequest(HttpMethod::Get, url(server.url(path)))));
  }

  asio::io_context context;
  TestHttpServer server;
};

// ---------------------------------------------------------------------------------------------
// URL policy

TEST(UrlPolicy, AcceptsHttpsAndLoopbackHttpAndRefusesTheRestInOrder) {
  using K = UrlCheckError::Kind;
  struct Case {
    std::string_view url;
    std::optional<K> refusal;
  };
  const Case cases[] = {
      {"https://example.com/", std::nullopt},
      {"HTTPS://Example.COM/path", std::nullopt},
      {"https://example.com:8443/a?b=c#d", std::nullopt},
      {"http://127.0.0.1:8080/p?q=1#frag", std::nullopt},
      {"http://127.200.3.4/", std::nullopt},
      {"http://localhost:3000/", std::nullopt},
      {"http://LOCALHOST/", std::nullopt},
      {"http://[::1]:8080/", std::nullopt},
      {"http://example.com/", K::PlainHttpNotAllowed},
      {"http://128.0.0.1/", K::PlainHttpNotAllowed},
      {"http://10.0.0.1/", K::PlainHttpNotAllowed},
      {"http://localhost.example.com/", K::PlainHttpNotAllowed},
      {"http://127.0.0.1.example.com/", K::PlainHttpNotAllowed},
      {"http://[::2]/", K::PlainHttpNotAllowed},
      {"ftp://example.com/file", K::UnsupportedScheme},
      {"file:///etc/passwd", K::UnsupportedScheme},
      {"mailto:player@example.com", K::UnsupportedScheme},
      {"https://user@example.com/", K::CredentialsNotAllowed},
      {"https://:secret@example.com/", K::CredentialsNotAllowed},
      {"https://user:secret@example.com/", K::CredentialsNotAllowed},
      // Credentials are reported before the transport.
      {"http://user:secret@example.com/", K::CredentialsNotAllowed},
  };
  for (const auto& c : cases) {
    auto result = validate_http_url(url(c.url));
    if (c.refusal) {
      ASSERT_FALSE(result) << c.url;
      EXPECT_EQ(result.error().kind(), *c.refusal) << c.url;
    } else {
      EXPECT_TRUE(result) << c.url << ": " << result.error().message();
    }
  }
}

TEST(HttpErrorTexts, DisplayCauseAndDiagnosticForms) {
  using K = UrlCheckError::Kind;
  struct Case {
    K kind;
    std::string_view text;
    std::string_view debug;
  };
  const Case cases[] = {
      {K::UnsupportedScheme, "URL scheme must be http or https", "UnsupportedScheme"},
      {K::MissingHost, "URL must contain a host", "MissingHost"},
      {K::CredentialsNotAllowed, "URL credentials are not allowed", "CredentialsNotAllowed"},
      {K::QueryOrFragmentNotAllowed, "base URL query and fragment are not allowed",
       "QueryOrFragmentNotAllowed"},
      {K::CannotBeBase, "URL cannot be used as a hierarchical base", "CannotBeBase"},
      {K::PlainHttpNotAllowed, "plain http is allowed only for loopback hosts",
       "PlainHttpNotAllowed"},
  };
  for (const auto& c : cases) {
    UrlCheckError error(c.kind);
    EXPECT_EQ(error.message(), c.text);
    EXPECT_EQ(error.debug(), c.debug);
    EXPECT_EQ(error.cause(), nullptr);
  }

  HttpClientBuildError build(HttpError(HttpError::Kind::Builder, "no TLS back end"));
  EXPECT_EQ(build.message(), "failed to build launcher HTTP client");
  ASSERT_NE(build.cause(), nullptr);
  EXPECT_EQ(build.cause()->message(), "builder error: no TLS back end");
  EXPECT_EQ(build.debug(),
            "HttpClientBuildError(HttpError { kind: Builder, detail: \"no TLS back end\" })");
}

TEST(ContentLengthHeader, ValuesAsSentOnTheWire) {
  using S = ContentLength::State;
  struct Case {
    std::vector<std::string_view> values;
    S state;
    std::uint64_t value;
  };
  const Case cases[] = {
      {{}, S::Absent, 0},
      {{"0"}, S::Valid, 0},
      {{"1048576"}, S::Valid, 1048576},
      {{"18446744073709551615"}, S::Valid, 18446744073709551615u},
      {{"12", "12"}, S::Valid, 12},
      {{"12, 12"}, S::Valid, 12},
      {{"12", "13"}, S::Malformed, 0},
      {{"12, 13"}, S::Malformed, 0},
      {{"12abc"}, S::Malformed, 0},
      {{"-1"}, S::Malformed, 0},
      {{"+5"}, S::Malformed, 0},
      {{""}, S::Malformed, 0},
      {{"1 2"}, S::Malformed, 0},
      {{"0x10"}, S::Malformed, 0},
      {{"18446744073709551616"}, S::Malformed, 0},
  };
  for (const auto& c : cases) {
    ContentLength length = parse_content_length(c.values);
    EXPECT_EQ(length.state, c.state) << ::testing::PrintToString(c.values);
    if (c.state == S::Valid) {
      EXPECT_EQ(length.value, c.value);
    }
  }
  EXPECT_EQ(parse_content_length({"12", "13"}).text, "12, 13");
}

TEST(HttpRequestDebug, SecretHeaderValuesAreRedacted) {
  HttpRequest request(HttpMethod::Post, url("https://example.com/api/auth/telegram/challenges/7"));
  request.bearer_token("session-token-123").secret_header("X-Poll-Secret", "poll-secret-456");
  request.header("Accept", "application/json").json_body("{}");
  std::string debug = request.debug();
  EXPECT_THAT(debug, Not(HasSubstr("session-token-123")));
  EXPECT_THAT(debug, Not(HasSubstr("poll-secret-456")));
  EXPECT_THAT(debug, HasSubstr("(\"Authorization\", <redacted>)"));
  EXPECT_THAT(debug, HasSubstr("(\"Accept\", \"application/json\")"));
}

// ---------------------------------------------------------------------------------------------
// Requests over loopback

TEST_F(HttpClientTest, EveryRequestCarriesTheUserAgentUnlessTheRequestReplacesIt) {
  server.on("/any", ScriptedResponse::ok("{}"));
  HttpClient client = make_client();
  for (HttpMethod method :
       {HttpMethod::Get, HttpMethod::Head, HttpMethod::Post, HttpMethod::Put, HttpMethod::Delete}) {
    auto result = run(exchange(client, HttpRequest(method, url(server.url("/any")))));
    ASSERT_TRUE(result) << result.error().message();
  }
  HttpRequest custom(HttpMethod::Get, url(server.url("/any")));
  custom.header("User-Agent", "Probe/2");
  ASSERT_TRUE(run(exchange(client, std::move(custom))));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(requests[i].header("User-Agent"), "QuorvaleLauncher/0.1") << requests[i].method;
  }
  EXPECT_EQ(requests[5].header("User-Agent"), "Probe/2");
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[1].method, "HEAD");
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[3].method, "PUT");
  EXPECT_EQ(requests[4].method, "DELETE");
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAsGiven) {
  server.on("/api/auth/telegram/challenges",
            ScriptedResponse::ok(R"({"id":"c1"})").header("X-Reply", "yes"));
  server.on("/api/auth/telegram/challenges/c1", ScriptedResponse::with_status(204));
  HttpClient client = make_client();

  HttpRequest post(HttpMethod::Post, url(server.url("/api/auth/telegram/challenges")));
  post.bearer_token("token-1").json_body(R"({"a":1})");
  auto created = run(exchange(client, std::move(post)));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status.code, 200);
  EXPECT_EQ(created->body, R"({"id":"c1"})");
  EXPECT_TRUE(created->length.is_valid());
  EXPECT_EQ(created->length.value, 11u);
  EXPECT_THAT(created->headers,
              ::testing::Contains(std::pair<std::string, std::string>("X-Reply", "yes")));

  HttpRequest remove(HttpMethod::Delete, url(server.url("/api/auth/telegram/challenges/c1")));
  remove.secret_header("X-Poll-Secret", "poll-2");
  auto removed = run(exchange(client, std::move(remove)));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->status.code, 204);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"a":1})");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].header("X-Poll-Secret"), "poll-2");
  EXPECT_EQ(requests[1].body, "");
}

TEST_F(HttpClientTest, RefusesHeadersThatWouldSplitTheRequest) {
  server.on("/poll", ScriptedResponse::ok("{}"));
  HttpClient client = make_client();
  HttpRequest injected(HttpMethod::Get, url(server.url("/poll")));
  injected.secret_header("X-Poll-Secret", "abc\r\nX-Admin: 1");
  auto result = run(exchange(client, std::move(injected)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), HttpError::Kind::Request);
  EXPECT_THAT(result.error().message(), HasSubstr("invalid value for header X-Poll-Secret"));
  EXPECT_THAT(result.error().message(), Not(HasSubstr("abc")));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpClientTest, HeadShowsTheAnnouncedLengthWithoutABody) {
  server.on("/file", ScriptedResponse::ok(std::string(5000, 'x'), "application/octet-stream"));
  HttpClient client = make_client();
  auto result = run(exchange(client, HttpRequest(HttpMethod::Head, url(server.url("/file")))));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status.code, 200);
  ASSERT_TRUE(result->length.is_valid());
  EXPECT_EQ(result->length.value, 5000u);
  EXPECT_EQ(result->body, "");
  EXPECT_FALSE(result->body_error);
}

TEST_F(HttpClientTest, AnyStatusIsAResponse) {
  server.on("/missing", ScriptedResponse::with_status(404, "nope"));
  server.on("/odd", ScriptedResponse::with_status(599, "odd"));
  HttpClient client = make_client();
  auto missing = get(client, "/missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status.to_string(), "404 Not Found");
  EXPECT_EQ(missing->body, "nope");
  auto odd = get(client, "/odd");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->status.code, 599);
}

TEST_F(HttpClientTest, FollowsFiveRedirectsAndRefusesASixth) {
  server.on("/final", ScriptedResponse::ok("arrived", "text/plain"));
  std::string five = server.redirect_chain("five", 5, "/final");
  std::string six = server.redirect_chain("six", 6, "/final");
  HttpClient client = make_client();

  auto followed = get(client, five);
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(followed->status.code, 200);
  EXPECT_EQ(followed->body, "arrived");
  EXPECT_EQ(server.request_count(), 6u);

  auto refused = get(client, six);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), HttpError::Kind::Redirect);
  EXPECT_THAT(refused.error().message(), HasSubstr("too many redirects"));
  // The sixth redirect is not followed: six hops asked, the final path never reached.
  EXPECT_EQ(server.request_count(), 6u + 6u);
  EXPECT_EQ(server.requests().back().path, "/six/6");
}

TEST_F(HttpClientTest, ARedirectBeyondTheLimitCanComeBackAsTheResponse) {
  server.on("/final", ScriptedResponse::ok("arrived", "text/plain"));
  server.on("/moved", ScriptedResponse::redirect(302, "/final"));
  std::string two = server.redirect_chain("two", 2, "/final");
  HttpClientOptions options;
  options.max_redirects = 0;
  options.return_redirect_when_spent = true;
  HttpClient none = make_client(options);

  auto moved = get(none, "/moved");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->status.code, 302);
  EXPECT_EQ(server.request_count(), 1u);

  // With one redirect to follow, the first hop is followed and the second comes back.
  options.max_redirects = 1;
  HttpClient one = make_client(options);
  auto second = get(one, two);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->status.code, 302);
  EXPECT_EQ(server.requests().back().path, "/two/2");
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(HttpClientTest, RedirectsOnlyToHttpAndHttps) {
  server.on("/to-ftp", ScriptedResponse::redirect(302, "ftp://127.0.0.1/pack.zip"));
  server.on("/to-file", ScriptedResponse::redirect(301, "file:///etc/passwd"));
  HttpClient client = make_client();
  for (std::string_view path : {"/to-ftp", "/to-file"}) {
    auto result = get(client, path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().kind(), HttpError::Kind::Redirect) << path;
    EXPECT_THAT(result.error().message(), HasSubstr("only http and https are allowed"));
  }
}

TEST_F(HttpClientTest, PlainHttpToAnotherHostIsRefusedBeforeAnyConnection) {
  // 0.0.0.0 reaches this machine's listeners, but it does not name this machine: neither a
  // request for it nor a redirect to it connects to the listener.
  TestHttpServer counting;
  counting.on("/x", ScriptedResponse::ok("reached", "text/plain"));
  {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect({asio::ip::make_address("0.0.0.0"), counting.port()}, error);
    ASSERT_FALSE(error) << "the alias does not lead to the listener: " << error.message();
  }
  const std::string alias = "http://0.0.0.0:" + std::to_string(counting.port()) + "/x";
  server.on("/to-alias", ScriptedResponse::redirect(302, alias));
  HttpClient client = make_client();

  auto direct = run(exchange(client, HttpRequest(HttpMethod::Get, url(alias))));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind(), HttpError::Kind::Request);
  EXPECT_EQ(direct.error().message(), "error sending request for url (" + alias +
                                          "): plain http is allowed only for loopback hosts");

  auto redirected = get(client, "/to-alias");
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().kind(), HttpError::Kind::Redirect);
  EXPECT_THAT(redirected.error().message(),
              HasSubstr("redirect to " + alias +
                        " refused: plain http is allowed only for loopback hosts"));
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(counting.request_count(), 0u);
  EXPECT_EQ(client.active_transfers(), 0u);
}

TEST_F(HttpClientTest, RedirectToAnotherOriginDropsSecretsAndKeepsTheRest) {
  TestHttpServer other;
  other.on("/landing", ScriptedResponse::ok("ok"));
  server.on("/same", ScriptedResponse::redirect(307, "/here"));
  server.on("/here", ScriptedResponse::ok("ok"));
  server.on("/away", ScriptedResponse::redirect(302, other.url("/landing")));
  HttpClient client = make_client();

  for (std::string_view path : {"/same", "/away"}) {
    HttpRequest request(HttpMethod::Get, url(server.url(path)));
    request.bearer_token("token-9")
        .secret_header("X-Poll-Secret", "poll-9")
        .header("X-Trace", "t1");
    auto result = run(exchange(client, std::move(request)));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->body, "ok");
  }

  auto here = server.requests().at(1);
  EXPECT_EQ(here.path, "/here");
  EXPECT_EQ(here.header("Authorization"), "Bearer token-9");
  EXPECT_EQ(here.header("X-Poll-Secret"), "poll-9");

  ASSERT_EQ(other.request_count(), 1u);
  auto landing = other.requests().front();
  EXPECT_EQ(landing.header("Authorization"), std::nullopt);
  EXPECT_EQ(landing.header("X-Poll-Secret"), std::nullopt);
  EXPECT_EQ(landing.header("X-Trace"), "t1");
  EXPECT_EQ(landing.header("User-Agent"), "QuorvaleLauncher/0.1");
}

TEST_F(HttpClientTest, SeeOtherTurnsAPostIntoAGetAndTemporaryRedirectKeepsIt) {
  server.on("/submit", ScriptedResponse::redirect(303, "/result"));
  server.on("/result", ScriptedResponse::ok("done"));
  server.on("/keep", ScriptedResponse::redirect(307, "/kept"));
  server.on("/kept", ScriptedResponse::ok("kept"));
  HttpClient client = make_client();

  HttpRequest submit(HttpMethod::Post, url(server.url("/submit")));
  submit.json_body(R"({"x":1})");
  ASSERT_TRUE(run(exchange(client, std::move(submit))));
  HttpRequest keep(HttpMethod::Post, url(server.url("/keep")));
  keep.json_body(R"({"y":2})");
  ASSERT_TRUE(run(exchange(client, std::move(keep))));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[3].method, "POST");
  EXPECT_EQ(requests[3].body, R"({"y":2})");
}

TEST_F(HttpClientTest, AStalledResponseFailsOnTheIdleLimitWhileASteadyOneCompletes) {
  std::string body(40 * 64, 'b');
  server.on("/stalled-body", ScriptedResponse::ok(body).stalled_after(100));
  server.on("/stalled-head", ScriptedResponse::ok(body).delayed(30s));
  server.on("/steady", ScriptedResponse::ok(body).trickled(64, 20ms));
  HttpClientOptions options;
  options.idle_timeout = 400ms;
  HttpClient client = make_client(options);

  auto stalled = get(client, "/stalled-body");
  ASSERT_TRUE(stalled) << stalled.error().message();
  EXPECT_EQ(stalled->body, body.substr(0, 100));
  ASSERT_TRUE(stalled->body_error);
  EXPECT_TRUE(stalled->body_error->is_timeout()) << stalled->body_error->message();

  auto silent = get(client, "/stalled-head");
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().is_timeout()) << silent.error().message();

  // About 800 ms of data in total, more than the idle limit, but never a gap that long.
  auto steady = get(client, "/steady");
  ASSERT_TRUE(steady) << steady.error().message();
  EXPECT_FALSE(steady->body_error) << steady->body_error->message();
  EXPECT_EQ(steady->body, body);
}

// A line that sends a byte now and then, each just inside the idle limit, ends as a silent one
// does; a slow line that keeps sending finishes. The floor here is 1,000 bytes/s over 1 s: the
// drip sends 100 times less, the slow body 100 times more.
TEST_F(HttpClientTest, ADripBelowTheRateFloorEndsAsASilentLineWhileASlowSteadyBodyCompletes) {
  const std::string drip_body(300, 'd');  // 30 s at its pace: long past the floor's window
  const std::string slow_body(200 * 1024, 's');
  server.on("/silent", ScriptedResponse::ok(drip_body).stalled_after(10));
  server.on("/drip", ScriptedResponse::ok(drip_body).trickled(1, 100ms));
  server.on("/slow", ScriptedResponse::ok(slow_body).trickled(1024, 10ms));
  HttpClientOptions options;
  options.idle_timeout = 3s;
  options.min_transfer_rate = 1000;
  options.rate_window = 1s;
  HttpClient client = make_client(options);

  auto silent = get(client, "/silent");
  ASSERT_TRUE(silent) << silent.error().message();
  ASSERT_TRUE(silent->body_error);
  ASSERT_TRUE(silent->body_error->is_timeout()) << silent->body_error->message();

  auto drip = get(client, "/drip");
  ASSERT_TRUE(drip) << drip.error().message();
  EXPECT_LT(drip->body.size(), drip_body.size());
  ASSERT_TRUE(drip->body_error);
  EXPECT_EQ(drip->body_error->kind(), HttpError::Kind::Timeout);
  EXPECT_EQ(drip->body_error->detail(), silent->body_error->detail());

  auto slow = get(client, "/slow");
  ASSERT_TRUE(slow) << slow.error().message();
  EXPECT_FALSE(slow->body_error) << slow->body_error->message();
  EXPECT_EQ(slow->body.size(), slow_body.size());
}

TEST_F(HttpClientTest, ARequestTimeOutLimitsTheWholeExchange) {
  server.on("/long", ScriptedResponse::ok(std::string(100 * 16, 'l')).trickled(16, 30ms));
  HttpClient client = make_client();
  HttpRequest request(HttpMethod::Get, url(server.url("/long")));
  request.with_timeout(300ms);
  auto result = run(exchange(client, std::move(request)));
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(result->body_error);
  EXPECT_TRUE(result->body_error->is_timeout()) << result->body_error->message();
  EXPECT_LT(result->body.size(), 100u * 16);
}

TEST_F(HttpClientTest, LengthsAsAnnouncedAndBodiesThatBreakOff) {
  server.on("/malformed", ScriptedResponse::ok("twelve bytes").declared_length("12abc"));
  server.on("/short", ScriptedResponse::ok("only this").declared_length("5000"));
  server.on("/chunked", ScriptedResponse::ok(std::string(3000, 'c'))
                            .framed(ScriptedResponse::Framing::Chunked)
                            .trickled(1000, 0ms));
  server.on("/until-close",
            ScriptedResponse::ok("closing body").framed(ScriptedResponse::Framing::CloseDelimited));
  HttpClient client = make_client();

  auto malformed = get(client, "/malformed");
  ASSERT_TRUE(malformed) << malformed.error().message();
  EXPECT_EQ(malformed->length.state, ContentLength::State::Malformed);
  EXPECT_EQ(malformed->length.text, "12abc");

  auto short_body = get(client, "/short");
  ASSERT_TRUE(short_body) << short_body.error().message();
  EXPECT_EQ(short_body->length.value, 5000u);
  EXPECT_EQ(short_body->body, "only this");
  ASSERT_TRUE(short_body->body_error);
  EXPECT_EQ(short_body->body_error->kind(), HttpError::Kind::Body);

  auto chunked = get(client, "/chunked");
  ASSERT_TRUE(chunked) << chunked.error().message();
  EXPECT_EQ(chunked->length.state, ContentLength::State::Absent);
  EXPECT_EQ(chunked->body, std::string(3000, 'c'));
  EXPECT_FALSE(chunked->body_error);

  auto until_close = get(client, "/until-close");
  ASSERT_TRUE(until_close) << until_close.error().message();
  EXPECT_EQ(until_close->body, "closing body");
  EXPECT_FALSE(until_close->body_error);
}

TEST_F(HttpClientTest, AResetConnectionIsAnError) {
  server.on("/reset", ScriptedResponse::connection_reset());
  HttpClient client = make_client();
  auto result = get(client, "/reset");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), HttpError::Kind::Request) << result.error().message();
  EXPECT_EQ(client.active_transfers(), 0u);
}

TEST_F(HttpClientTest, ConnectionRefusedIsAConnectError) {
  std::string address;
  {
    TestHttpServer gone;
    address = gone.url("/x");
  }
  HttpClient client = make_client();
  auto result = run(exchange(client, HttpRequest(HttpMethod::Get, url(address))));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), HttpError::Kind::Connect) << result.error().message();
  EXPECT_THAT(result.error().message(), HasSubstr(address));
}

TEST_F(HttpClientTest, ASlowReaderHoldsTheTransferInsteadOfBufferingTheBody) {
  std::string body;
  for (int i = 0; body.size() < 4 * 1024 * 1024; ++i) body += std::to_string(i) + ",";
  server.on("/big", ScriptedResponse::ok(body, "application/octet-stream"));
  constexpr std::size_t kBuffered = 64 * 1024;
  HttpClientOptions options;
  options.max_buffered_body = kBuffered;
  // The reader falls behind for longer than this; a held transfer is not an idle server.
  // Generous against a loaded machine: the server must resume within it once the reader reads.
  options.idle_timeout = 1s;
  HttpClient client = make_client(options);
  auto result =
      run(exchange(client, HttpRequest(HttpMethod::Get, url(server.url("/big"))), 2500ms));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(result->body_error);
  EXPECT_EQ(result->body, body);
  // At most the buffer limit plus one delivery from the connection.
  EXPECT_LE(result->largest_chunk, kBuffered + options.receive_buffer);
}

TEST_F(HttpClientTest, BuffersHandedBackCarryTheNextBodyBytes) {
  std::string body;
  for (int i = 0; body.size() < 2 * 1024 * 1024; ++i) body += std::to_string(i) + ";";
  server.on("/first", ScriptedResponse::ok(body, "application/octet-stream"));
  server.on("/second", ScriptedResponse::ok(body + "2", "application/octet-stream"));
  HttpClientOptions options;
  // curl's smallest read: nearly every read of a body this large fills it, and only buffers of at
  // least one whole read are kept.
  options.receive_buffer = 1024;
  HttpClient client = make_client(options);

  struct Read {
    std::string body;
    std::size_t chunks = 0;
    std::size_t in_recycled_buffer = 0;
  };
  std::set<const char*> recycled;
  auto read = [&](std::string path) -> asio::awaitable<std::expected<Read, HttpError>> {
    auto response = co_await client.send(HttpRequest(HttpMethod::Get, url(server.url(path))));
    if (!response) co_return std::unexpected(response.error());
    Read result;
    for (;;) {
      auto chunk = co_await response->next_chunk();
      if (!chunk) co_return std::unexpected(chunk.error());
      if (!*chunk) break;
      ++result.chunks;
      if (recycled.contains((*chunk)->data())) ++result.in_recycled_buffer;
      result.body += **chunk;
      recycled.insert((*chunk)->data());
      response->recycle(std::move(**chunk));
    }
    co_return result;
  };
  auto first = run(read("/first"));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->body, body);
  ASSERT_GT(first->chunks, 8u);
  EXPECT_GT(first->in_recycled_buffer, 0u);
  // The buffers kept go to the client's next responses too.
  auto second = run(read("/second"));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->body, body + "2");
  EXPECT_GT(second->in_recycled_buffer, 0u);
}

TEST(HttpBodyBuffers, ABufferHandedBackNeverTakesThePlaceOfBytesNotYetRead) {
  // curl's reads reach the transfer directly here: a short one while no buffer is kept, then,
  // with one kept, a longer one before the reader has taken the first.
  asio::io_context context;
  HttpClientOptions options;
  options.receive_buffer = 16 * 1024;
  auto core = std::make_shared<detail::ClientCore>(context.get_executor(), options, "");
  auto transfer = std::make_shared<detail::Transfer>(core, url("http://127.0.0.1/body"));
  std::string first(1000, 'a');
  std::string second(16 * 1024, 'b');
  ASSERT_EQ(detail::Transfer::on_body(first.data(), 1, first.size(), transfer.get()), first.size());
  std::string kept;
  kept.reserve(32 * 1024);
  core->keep_buffer(std::move(kept));
  ASSERT_EQ(detail::Transfer::on_body(second.data(), 1, second.size(), transfer.get()),
            second.size());
  auto taken = transfer->take_ready();
  ASSERT_TRUE(taken && *taken && **taken);
  EXPECT_TRUE(***taken == first + second) << (***taken).size() << " bytes";
}

// ---------------------------------------------------------------------------------------------
// Abandoned requests

TEST_F(HttpClientTest, CancellingWhileWaitingForTheHeadFreesTheTransfer) {
  using namespace asio::experimental::awaitable_operators;
  // Nothing else would end this request: the race returns only if the cancellation reaches it.
  server.on("/slow", ScriptedResponse::ok("late").delayed(1h));
  HttpClientOptions options;
  options.idle_timeout = 1h;
  HttpClient client = make_client(options);
  auto raced = run([](HttpClient client, Url target) -> asio::awaitable<std::size_t> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
    auto winner = co_await (client.send(HttpRequest(HttpMethod::Get, std::move(target))) ||
                            timer.async_wait(asio::use_awaitable));
    co_return winner.index();
  }(client, url(server.url("/slow"))));
  EXPECT_EQ(raced, 1u);
  EXPECT_EQ(client.active_transfers(), 0u);
}

TEST_F(HttpClientTest, CancellingABodyReadClosesTheConnection) {
  using namespace asio::experimental::awaitable_operators;
  server.on("/stall", ScriptedResponse::ok(std::string(1000, 's')).stalled_after(10));
  HttpClient client = make_client();
  auto outcome = run([](HttpClient client, Url target) -> asio::awaitable<std::string> {
    auto response = co_await client.send(HttpRequest(HttpMethod::Get, std::move(target)));
    if (!response) co_return "send failed";
    auto first = co_await response->next_chunk();
    if (!first || !*first) co_return "no first chunk";
    asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
    auto winner = co_await (response->next_chunk() || timer.async_wait(asio::use_awaitable));
    if (winner.index() != 1) co_return "the read was not cancelled";
    // The abandoned body stays abandoned.
    auto after = co_await response->next_chunk();
    if (after || !after.error().is_cancelled()) co_return "read after cancel did not fail";
    co_return "cancelled";
  }(client, url(server.url("/stall"))));
  EXPECT_EQ(outcome, "cancelled");
  // The server sees the client leave.
  EXPECT_TRUE(server.wait_for_in_flight(0));
  context.restart();
  context.poll();
  EXPECT_EQ(client.active_transfers(), 0u);
}

TEST_F(HttpClientTest, ACancellationThatCrossesAFinishedReadIsHarmless) {
  using namespace asio::experimental::awaitable_operators;
  // The read has its data at hand and the race cancels it at once, so the read often finishes
  // while its cancellation is still on the way to it: that late cancellation must find nothing
  // freed (the sanitizer build checks).
  server.on("/body", ScriptedResponse::ok(std::string(100000, 'b')));
  HttpClient client = make_client();
  auto outcomes = run([](HttpClient client, Url target) -> asio::awaitable<std::array<int, 2>> {
    std::array<int, 2> winners{};
    for (int i = 0; i < 100; ++i) {
      auto response = co_await client.send(HttpRequest(HttpMethod::Get, target));
      if (!response) co_return winners;
      auto first = co_await response->next_chunk();
      if (!first || !*first) co_return winners;
      auto executor = co_await asio::this_coro::executor;
      auto winner = co_await (response->next_chunk() || asio::post(executor, asio::use_awaitable));
      ++winners[winner.index()];
    }
    co_return winners;
  }(client, url(server.url("/body"))));
  EXPECT_EQ(outcomes[0] + outcomes[1], 100);
  context.restart();
  context.poll();
  EXPECT_EQ(client.active_transfers(), 0u);
}

TEST_F(HttpClientTest, DroppingAResponseMidBodyClosesTheConnection) {
  server.on("/stall", ScriptedResponse::ok(std::string(1000, 's')).stalled_after(10));
  HttpClient client = make_client();
  {
    auto response = run(client.send(HttpRequest(HttpMethod::Get, url(server.url("/stall")))));
    ASSERT_TRUE(response);
    EXPECT_EQ(client.active_transfers(), 1u);
  }
  context.restart();
  context.poll();
  EXPECT_EQ(client.active_transfers(), 0u);
  EXPECT_TRUE(server.wait_for_in_flight(0));
}

TEST(HttpClientShutdown, DestroyingTheRuntimeWithRequestsInFlightReleasesEverything) {
  TestHttpServer server;
  server.on("/stall", ScriptedResponse::ok(std::string(1000, 's')).stalled_after(0));
  {
    asio::io_context context;
    {
      auto client = build_http_client(context.get_executor());
      ASSERT_TRUE(client);
      for (int i = 0; i < 3; ++i) {
        asio::co_spawn(context,
                       exchange(*client, HttpRequest(HttpMethod::Get, url(server.url("/stall")))),
                       asio::detached);
      }
      while (server.in_flight() < 3 && context.run_one() > 0) {
      }
      ASSERT_EQ(server.in_flight(), 3u);
    }
    // The coroutines still hold the client; they go with the context.
  }
  EXPECT_TRUE(server.wait_for_in_flight(0));
}

TEST(HttpClientShutdown, ShuttingDownARuntimeWhoseNetworkThreadHoldsTheReadsReleasesEverything) {
  // The client on the runtime's network thread, its callers on the scheduler: at shutdown the
  // callers wait for transfers of the other context, which hold the callers' completions.
  TestHttpServer server;
  server.on("/stall", ScriptedResponse::ok(std::string(1000, 's')).stalled_after(0));
  std::atomic<int> ended{0};
  {
    Runtime runtime(2, 1);
    {
      auto client = build_http_client(runtime.network_executor());
      ASSERT_TRUE(client);
      for (int i = 0; i < 3; ++i) {
        runtime.spawn(
            [](HttpClient client, Url target, std::atomic<int>& ended) -> asio::awaitable<void> {
              struct Count {
                std::atomic<int>& ended;
                ~Count() { ++ended; }
              } count{ended};
              co_await exchange(client, HttpRequest(HttpMethod::Get, std::move(target)));
            }(*client, url(server.url("/stall")), ended),
            asio::detached);
      }
      ASSERT_TRUE(server.wait_for_in_flight(3));
    }
    runtime.shutdown();
    EXPECT_EQ(ended.load(), 3);
  }
  EXPECT_TRUE(server.wait_for_in_flight(0));
}

// ---------------------------------------------------------------------------------------------
// TLS

class HttpsTest : public HttpClientTest {
 protected:
  test_support::TestCertificateAuthority authority;
  TestHttpServer tls_server{authority.issue_server()};
};

TEST_F(HttpsTest, TrustsOnlyTheBuiltInRootsUnlessATestRootIsAdded) {
  tls_server.on("/api/client-config", ScriptedResponse::ok("{}"));
  Url target = url(tls_server.url("/api/client-config"));

  HttpClient builtin = make_client();
  auto refused = run(exchange(builtin, HttpRequest(HttpMethod::Get, target)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), HttpError::Kind::Tls) << refused.error().message();

  HttpClientOptions options;
  options.extra_root_certificate_pem = authority.certificate_pem();
  HttpClient trusting = make_client(options);
  auto accepted = run(exchange(trusting, HttpRequest(HttpMethod::Get, target)));
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(accepted->status.code, 200);
  EXPECT_EQ(accepted->body, "{}");
  EXPECT_EQ(tls_server.requests().back().header("User-Agent"), "QuorvaleLauncher/0.1");
}

TEST_F(HttpsTest, ACertificateForAnotherNameIsRefused) {
  TestHttpServer misnamed(authority.issue_server({"launcher.example"}, {}));
  misnamed.on("/", ScriptedResponse::ok("{}"));
  HttpClientOptions options;
  options.extra_root_certificate_pem = authority.certificate_pem();
  HttpClient client = make_client(options);
  auto result = run(exchange(client, HttpRequest(HttpMethod::Get, url(misnamed.url("/")))));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), HttpError::Kind::Tls) << result.error().message();
}

TEST_F(HttpsTest, NeverFollowsARedirectFromHttpsDownToHttp) {
  server.on("/plain", ScriptedResponse::ok("plain"));
  tls_server.on("/down", ScriptedResponse::redirect(302, server.url("/plain")));
  tls_server.on("/up", ScriptedResponse::redirect(302, "/secure"));
  tls_server.on("/secure", ScriptedResponse::ok("secure"));
  HttpClientOptions options;
  options.extra_root_certificate_pem = authority.certificate_pem();
  HttpClient client = make_client(options);

  auto down = run(exchange(client, HttpRequest(HttpMethod::Get, url(tls_server.url("/down")))));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().kind(), HttpError::Kind::Redirect);
  EXPECT_THAT(down.error().message(), HasSubstr("https must not fall back to http"));
  EXPECT_EQ(server.request_count(), 0u);

  auto up = run(exchange(client, HttpRequest(HttpMethod::Get, url(tls_server.url("/up")))));
  ASSERT_TRUE(up) << up.error().message();
  EXPECT_EQ(up->body, "secure");
}

TEST_F(HttpsTest, ANewConnectionResumesTheSessionOfAnEarlierOne) {
  tls_server.on("/file", ScriptedResponse::ok("file"));
  tls_server.on("/held", ScriptedResponse::ok(std::string(1000, 'h')).stalled_after(10));
  HttpClientOptions options;
  options.extra_root_certificate_pem = authority.certificate_pem();
  HttpClient client = make_client(options);

  auto first = run(exchange(client, HttpRequest(HttpMethod::Get, url(tls_server.url("/file")))));
  ASSERT_TRUE(first) << first.error().message();
  // The first connection then carries an answer that never ends, so the next request needs a
  // connection of its own: it resumes the first one's session instead of a full handshake.
  auto held = run(client.send(HttpRequest(HttpMethod::Get, url(tls_server.url("/held")))));
  ASSERT_TRUE(held) << held.error().message();
  auto second = run(exchange(client, HttpRequest(HttpMethod::Get, url(tls_server.url("/file")))));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->body, "file");
  const test_support::TlsHandshakes handshakes = tls_server.tls_handshakes();
  EXPECT_EQ(handshakes.completed, 2u);
  EXPECT_EQ(handshakes.resumed, 1u);
}

TEST(HttpClientBuild, RefusesAnExtraRootThatIsNotACertificate) {
  asio::io_context context;
  HttpClientOptions options;
  options.extra_root_certificate_pem = "-----BEGIN CERTIFICATE-----\nnot base64\n";
  auto client = build_http_client(context.get_executor(), options);
  ASSERT_FALSE(client);
  EXPECT_EQ(format_error_chain(client.error()).message,
            "failed to build launcher HTTP client\nПричина: builder error: the extra root "
            "certificate is not a PEM certificate");
}

// ---------------------------------------------------------------------------------------------
// Shared use

TEST(HttpClientConcurrency, CopiesServeManyCoroutinesOnManyThreads) {
  TestHttpServer server;
  server.on("/echo", [](const RecordedRequest& request) {
    return ScriptedResponse::ok(request.target, "text/plain").trickled(4, 1ms);
  });
  asio::io_context context;
  auto built = build_http_client(context.get_executor());
  ASSERT_TRUE(built);
  constexpr int kRequests = 24;
  std::atomic<int> matched{0};
  for (int i = 0; i < kRequests; ++i) {
    HttpClient copy = *built;
    std::string target = "/echo?n=" + std::to_string(i);
    asio::co_spawn(
        context,
        [](HttpClient client, std::string address, std::string expected,
           std::atomic<int>& matched) -> asio::awaitable<void> {
          auto result = co_await exchange(client, HttpRequest(HttpMethod::Get, url(address)));
          if (result && !result->body_error && result->body == expected) ++matched;
        }(copy, server.url(target), target, matched),
        asio::detached);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back([&] { context.run(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(matched.load(), kRequests);
  EXPECT_EQ(built->active_transfers(), 0u);
}

TEST(HttpClientConcurrency, AbandoningReadsWhileChunksArriveOnOtherThreads) {
  // Every round abandons one body read at a moment when chunks keep arriving, on a runtime
  // with several threads, so the abandonment and the read's completion now and then cross:
  // neither may touch what the other has already freed.
  TestHttpServer server;
  server.on("/stream",
            ScriptedResponse::ok(std::string(32 * 1024, 's'), "text/plain").trickled(16, 0ms));
  Runtime runtime(4, 1);
  int abandoned = 0;
  // The client on the scheduler's threads, then on the network thread of its own.
  for (int round = 0; round < 400; ++round) {
    HttpClient client =
        build_http_client(round < 200 ? runtime.executor() : runtime.network_executor()).value();
    const Url target = url(server.url("/stream"));
    // How the read ended: the request failed, the read was abandoned, or the body ended.
    enum class Ended { RequestFailed, Abandoned, BodyEnded };
    auto read_until_abandoned = [](HttpClient client, Url target,
                                   std::chrono::microseconds patience) -> asio::awaitable<Ended> {
      using namespace asio::experimental::awaitable_operators;
      auto response = co_await client.send(HttpRequest(HttpMethod::Get, target));
      if (!response) co_return Ended::RequestFailed;
      asio::steady_timer timer(co_await asio::this_coro::executor);
      for (;;) {
        timer.expires_after(patience);
        auto winner = co_await (response->next_chunk() || timer.async_wait(asio::use_awaitable));
        if (winner.index() == 1) co_return Ended::Abandoned;
        const auto& chunk = std::get<0>(winner);
        if (!chunk) co_return Ended::RequestFailed;
        if (!*chunk) co_return Ended::BodyEnded;
      }
    };
    auto reading = runtime.spawn(
        read_until_abandoned(client, target, std::chrono::microseconds(20 * (round % 25))),
        asio::use_future);
    // A read that never ends is a failure, not a hang.
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "round " << round;
    const Ended ended = reading.get();
    ASSERT_NE(ended, Ended::RequestFailed) << "round " << round;
    if (ended == Ended::Abandoned) ++abandoned;
  }
  // The rounds did abandon reads under way.
  EXPECT_GT(abandoned, 0);
}

}  // namespace
}  // namespace launcher_core
