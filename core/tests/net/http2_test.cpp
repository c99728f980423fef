// The client against a real web server (nginx) over TLS, with HTTP/2 offered through ALPN and
// without it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <set>

#include "core/net/http.hpp"
#include "core/net/http_engine.hpp"
#include "core/tests/scratch_dir.hpp"
#include "tests/support/nginx_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/test_ca.hpp"

namespace launcher_core {
namespace {

namespace asio = boost::asio;
using launcher_core::testing::ScratchDir;
using test_support::NginxOptions;
using test_support::NginxServer;

Url real_url(const std::string& text) {
  auto parsed = Url::parse(text);
  if (!parsed) throw std::runtime_error("bad test URL " + text);
  return *parsed;
}

struct FetchedBody {
  std::string protocol;
  std::string text;
};

asio::awaitable<std::expected<std::string, HttpError>> read_whole_body(HttpResponse& response) {
  std::string body;
  for (;;) {
    auto chunk = co_await response.next_chunk();
    if (!chunk) co_return std::unexpected(chunk.error());
    if (!*chunk) co_return body;
    body += **chunk;
  }
}

asio::awaitable<std::expected<FetchedBody, HttpError>> fetch_whole(HttpClient client, Url target) {
  auto response = co_await client.send(HttpRequest(HttpMethod::Get, std::move(target)));
  if (!response) co_return std::unexpected(response.error());
  auto body = co_await read_whole_body(*response);
  if (!body) co_return std::unexpected(body.error());
  co_return FetchedBody{std::string(response->protocol()), std::move(*body)};
}

class RealServerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    context.restart();
    context.poll();
  }

  HttpClient make_client() {
    HttpClientOptions options;
    options.extra_root_certificate_pem = authority.certificate_pem();
    auto client = build_http_client(context.get_executor(), std::move(options));
    if (!client) throw std::runtime_error(client.error().message());
    return std::move(*client);
  }

  std::unique_ptr<NginxServer> serve(bool http2) {
    return std::make_unique<NginxServer>(
        NginxOptions{authority.issue_server(), http2, files.path(), std::nullopt});
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return test_support::run_to_completion(context, std::move(task));
  }

  asio::io_context context;
  test_support::TestCertificateAuthority authority;
  ScratchDir files;
};

TEST(HttpOptionFailure, NamesTheOption) {
  detail::OptionFailure failure{CURLOPT_BUFFERSIZE, CURLE_BAD_FUNCTION_ARGUMENT};
  EXPECT_EQ(failure.describe(), "CURLOPT_BUFFERSIZE: A libcurl function was given a bad argument");
}

// A transfer that ends while its HTTP/2 connection still carries another leaves its handle in
// a state where libcurl refuses some options; the next request that takes that handle must still
// go out.
TEST_F(RealServerTest, RequestsAfterOneThatEndedBesideAnotherStreamGoOutOverHttp2) {
  const std::string large(4 * 1024 * 1024, 'L');
  launcher_core::testing::write_text(files / "large.bin", large);
  launcher_core::testing::write_text(files / "small.txt", "small");
  auto server = serve(true);
  HttpClient client = make_client();

  // The large answer is held unread, so its stream stays open on the connection.
  auto held = run(client.send(HttpRequest(HttpMethod::Get, real_url(server->url("/large.bin")))));
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_EQ(held->protocol(), "HTTP/2");
  for (int i = 0; i < 4; ++i) {
    auto small = run(fetch_whole(client, real_url(server->url("/small.txt"))));
    ASSERT_TRUE(small) << "request " << i << ": " << small.error().message();
    EXPECT_EQ(small->text, "small");
    EXPECT_EQ(small->protocol, "HTTP/2");
  }
  auto rest = run(read_whole_body(*held));
  ASSERT_TRUE(rest) << rest.error().message();
  EXPECT_EQ(rest->size(), large.size());

  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.protocol, "HTTP/2.0");
    EXPECT_EQ(request.connection, requests.front().connection);
  }
}

// Requests sent side by side: over HTTP/2 they share one connection, over HTTP/1.1 each has its
// own; either way every answer arrives whole.
TEST_F(RealServerTest, RequestsSideBySideUseWhatTheServerChoseThroughAlpn) {
  constexpr int kFiles = 24;
  for (int i = 0; i < kFiles; ++i) {
    launcher_core::testing::write_text(files / ("f" + std::to_string(i)),
                                       std::string(1000 + i * 5000, static_cast<char>('a' + i)));
  }
  struct Case {
    bool http2;
    std::string protocol;
    std::string logged;
  };
  for (const Case& c : {Case{true, "HTTP/2", "HTTP/2.0"}, Case{false, "HTTP/1.1", "HTTP/1.1"}}) {
    SCOPED_TRACE(c.protocol);
    auto server = serve(c.http2);
    HttpClient client = make_client();
    auto all = [&]() -> asio::awaitable<std::vector<std::expected<FetchedBody, HttpError>>> {
      using namespace asio::experimental::awaitable_operators;
      std::vector<std::expected<FetchedBody, HttpError>> results;
      // Six at once, as the downloads run.
      for (int start = 0; start < kFiles; start += 6) {
        auto a = fetch_whole(client, real_url(server->url("/f" + std::to_string(start))));
        auto b = fetch_whole(client, real_url(server->url("/f" + std::to_string(start + 1))));
        auto c2 = fetch_whole(client, real_url(server->url("/f" + std::to_string(start + 2))));
        auto d = fetch_whole(client, real_url(server->url("/f" + std::to_string(start + 3))));
        auto e = fetch_whole(client, real_url(server->url("/f" + std::to_string(start + 4))));
        auto f = fetch_whole(client, real_url(server->url("/f" + std::to_string(start + 5))));
        auto [ra, rb, rc, rd, re, rf] = co_await (std::move(a) && std::move(b) && std::move(c2) &&
                                                  std::move(d) && std::move(e) && std::move(f));
        for (auto* r : {&ra, &rb, &rc, &rd, &re, &rf}) results.push_back(std::move(*r));
      }
      co_return results;
    };
    auto results = run(all());
    ASSERT_EQ(results.size(), static_cast<std::size_t>(kFiles));
    for (int i = 0; i < kFiles; ++i) {
      ASSERT_TRUE(results[i]) << i << ": " << results[i].error().message();
      EXPECT_EQ(results[i]->protocol, c.protocol);
      EXPECT_EQ(results[i]->text.size(), static_cast<std::size_t>(1000 + i * 5000));
    }
    std::set<std::uint64_t> connections;
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(kFiles));
    for (const auto& request : requests) {
      EXPECT_EQ(request.protocol, c.logged);
      connections.insert(request.connection);
    }
    EXPECT_LE(connections.size(), c.http2 ? 1u : 6u);
  }
}

}  // namespace
}  // namespace launcher_core
