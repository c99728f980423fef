/*
 * Checks how the client config and the pack manifest are fetched, validated and turned into
 * errors. The tests without a fixture look at the derived config URL, the wording of the error
 * types and the choice of the server address. ClientConfigFetchTest scripts responses on a local
 * HTTP server, runs a fetch coroutine to completion on its own io_context and inspects either the
 * parsed value or the variant inside the error. A route must be scripted before the fetch that
 * asks for it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "core/server/client_config.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/run.hpp"

namespace launcher_core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;
using ::testing::HasSubstr;

// For addresses that must parse; a typo throws and fails the test instead of passing an empty
// result on.
Url url(std::string_view text) {
  auto parsed = Url::parse(text);
  if (!parsed) throw std::runtime_error("bad test URL " + std::string(text));
  return *parsed;
}

// mods_url goes into the JSON text without escaping, so it must hold no quote or backslash.
std::string config_json(std::string_view mods_url = "https://cdn.example.com/mods.zip") {
  return R"({"version":"1.21.1","loader":"neoforge","loaderVersion":"21.1.77","javaVersion":21,)"
         R"("minMemory":2048,"maxMemory":8192,"jvmArgs":["-XX:+UseG1GC"],)"
         R"("servers":[{"name":"Main","address":"play.example.com"}],"modsHash":"abc",)"
         R"("modsURL":")" +
         std::string(mods_url) + R"(","serverIP":"play.example.com:25565"})";
}

// Valid JSON of exactly `size` bytes: the document with spaces before its closing brace.
std::string padded_to(std::string json, std::size_t size) {
  // To pad 10 bytes to 15, dropping the brace leaves 9, then 15 - 9 - 1 = 5 spaces and the brace
  // make 15. size must not be below the original length, or the unsigned subtraction wraps to a
  // huge count.
  json.pop_back();
  json.append(size - json.size() - 1, ' ');
  json += '}';
  return json;
}

// A SHA-256 digest in hex has 64 digits, so one letter repeated 64 times has the right form.
std::string manifest_json() {
  return R"({"version":"7","minecraft_version":"1.21.1","files":[)"
         R"({"path":"config/a.toml","sha256":")" +
         std::string(64, 'a') + R"(","size":3}]})";
}

// ---------------------------------------------------------------------------------------------
// Launcher server location

TEST(BackendConfig, DerivesTheClientConfigUrlFromTheServerUrl) {
  struct Case {
    std::string_view server;
    std::string_view client_config;
  };
  // Scheme, host and port carry over, while the server URL's own path, query and fragment are
  // dropped: /base/path?x=1#top leaves no trace in the result. Plain http is accepted in the last
  // row because the host is a loopback address; the next test has it refused for a public name.
  const Case cases[] = {
      {"https://launcher.example.com", "https://launcher.example.com/api/client-config"},
      {"https://launcher.example.com/base/path?x=1#top",
       "https://launcher.example.com/api/client-config"},
      {"https://launcher.example.com:8443/base/",
       "https://launcher.example.com:8443/api/client-config"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/api/client-config"},
  };
  for (const auto& c : cases) {
    auto config = new_backend_config(url(c.server));
    ASSERT_TRUE(config) << c.server << ": " << config.error().message();
    EXPECT_EQ(config->server_url.as_string(), url(c.server).as_string());
    EXPECT_EQ(config->client_config_url.as_string(), c.client_config) << c.server;
  }
}

TEST(BackendConfig, RefusesServerUrlsThePolicyRefuses) {
  using K = UrlCheckError::Kind;
  struct Case {
    std::string_view server;
    K reason;
  };
  // All three addresses parse, so the refusal comes from the policy check and not from Url::parse.
  const Case cases[] = {
      {"https://user:pw@launcher.example.com/", K::CredentialsNotAllowed},
      {"ftp://launcher.example.com/", K::UnsupportedScheme},
      {"http://launcher.example.com/", K::PlainHttpNotAllowed},
  };
  for (const auto& c : cases) {
    auto config = new_backend_config(url(c.server));
    ASSERT_FALSE(config) << c.server;
    auto* invalid = std::get_if<BackendConfigError::InvalidServerUrl>(&config.error().value());
    ASSERT_NE(invalid, nullptr) << c.server;
    EXPECT_EQ(invalid->reason.kind(), c.reason) << c.server;
    // The reason is already part of this error's text and is not reported again as a cause.
    EXPECT_EQ(config.error().cause(), nullptr);
  }
}

// ---------------------------------------------------------------------------------------------
// Error texts

TEST(ClientConfigErrorTexts, DisplayCauseAndDiagnosticForms) {
  Url asked = url("https://launcher.example.com/api/client-config");
  HttpError timeout(HttpError::Kind::Timeout, "no data received for 30000 ms", asked);
  json::JsonError bad_json("expected value", 1, 1);
  UrlCheckError no_host(UrlCheckError::Kind::MissingHost);

  struct Case {
    std::string display;
    std::string cause;  // empty: none
    std::string debug;
    std::string chain;
  };
  // A missing cause is flattened to an empty string, so all four forms can be compared as plain
  // text.
  auto describe = [](const Error& e) {
    return Case{e.message(), e.cause() ? e.cause()->message() : "", e.debug(),
                format_error_chain(e).message};
  };
  auto check = [](const Case& got, const Case& want) {
    EXPECT_EQ(got.display, want.display);
    EXPECT_EQ(got.cause, want.cause) << want.display;
    EXPECT_EQ(got.debug, want.debug) << want.display;
    EXPECT_EQ(got.chain, want.chain) << want.display;
  };
  // Made of a fixed phrase for the kind, the URL and the detail given to HttpError; it serves
  // below as the cause text and as the second line of the chain.
  const std::string timeout_text =
      "operation timed out for url (https://launcher.example.com/api/client-config): no data "
      "received for 30000 ms";
  const std::string timeout_debug =
      "HttpError { kind: Timeout, url: \"https://launcher.example.com/api/client-config\", "
      "detail: \"no data received for 30000 ms\" }";

  using C = ClientConfigError;
  // The chain is the display text, then a line with the prefix and the cause's text. The debug
  // form nests the source's own debug form.
  check(describe(C(C::Request{asked, timeout})),
        {"failed to fetch client config from https://launcher.example.com/api/client-config",
         timeout_text,
         "Request { url: \"https://launcher.example.com/api/client-config\", source: " +
             timeout_debug + " }",
         "failed to fetch client config from https://launcher.example.com/api/client-config\n"
         "Причина: " +
             timeout_text});
  check(describe(C(C::HttpStatus{asked, HttpStatus{404}})),
        {"client config request for https://launcher.example.com/api/client-config returned 404 "
         "Not Found",
         "", "HttpStatus { url: \"https://launcher.example.com/api/client-config\", status: 404 }",
         "client config request for https://launcher.example.com/api/client-config returned 404 "
         "Not Found"});
  // 599 has no standard reason phrase, so a placeholder is printed after the number.
  EXPECT_THAT(C(C::HttpStatus{asked, HttpStatus{599}}).message(),
              ::testing::EndsWith("returned 599 <unknown status code>"));
  // The limit is printed in plain bytes: 1048576 is 1024 * 1024.
  check(describe(C(C::TooLarge{1048576})),
        {"client config exceeds the 1048576 byte size limit", "", "TooLarge { limit: 1048576 }",
         "client config exceeds the 1048576 byte size limit"});
  check(describe(C(C::InvalidJson{bad_json})),
        {"client config contains invalid JSON", "expected value at line 1 column 1",
         "InvalidJson(" + bad_json.debug() + ")",
         "client config contains invalid JSON\nПричина: expected value at line 1 column 1"});
  // The mods URL reason is already part of the text, so the chain does not repeat it.
  check(describe(C(C::InvalidModsUrl{no_host})),
        {"client config contains an invalid mods URL: URL must contain a host",
         "URL must contain a host", "InvalidModsUrl(MissingHost)",
         "client config contains an invalid mods URL: URL must contain a host"});

  Url manifest = url("https://launcher.example.com/packs/7/manifest.json");
  using H = HttpJsonError;
  // The manifest errors have the same shapes as the config ones but their own wording, so a change
  // to one type's texts does not carry over to the other.
  check(describe(H(H::Request{manifest, timeout})),
        {"failed to fetch manifest from https://launcher.example.com/packs/7/manifest.json",
         timeout_text,
         "Request { url: \"https://launcher.example.com/packs/7/manifest.json\", source: " +
             timeout_debug + " }",
         "failed to fetch manifest from https://launcher.example.com/packs/7/manifest.json\n"
         "Причина: " +
             timeout_text});
  check(describe(H(H::HttpStatus{manifest, HttpStatus{503}})),
        {"manifest request for https://launcher.example.com/packs/7/manifest.json returned 503 "
         "Service Unavailable",
         "",
         "HttpStatus { url: \"https://launcher.example.com/packs/7/manifest.json\", status: 503 }",
         "manifest request for https://launcher.example.com/packs/7/manifest.json returned 503 "
         "Service Unavailable"});
  check(describe(H(H::TooLarge{4194304})),
        {"manifest exceeds the 4194304 byte size limit", "", "TooLarge { limit: 4194304 }",
         "manifest exceeds the 4194304 byte size limit"});
  check(describe(H(H::InvalidJson{bad_json})),
        {"remote manifest contains invalid JSON", "expected value at line 1 column 1",
         "InvalidJson(" + bad_json.debug() + ")",
         "remote manifest contains invalid JSON\nПричина: expected value at line 1 column 1"});

  using B = BackendConfigError;
  // Unlike the mods URL error above, this one reports no cause, though its text also includes the
  // reason.
  check(describe(B(B::InvalidServerUrl{UrlCheckError(UrlCheckError::Kind::UnsupportedScheme)})),
        {"invalid launcher server URL: URL scheme must be http or https", "",
         "InvalidServerUrl(UnsupportedScheme)",
         "invalid launcher server URL: URL scheme must be http or https"});
  UrlParseError parse_error(UrlParseError::Kind::RelativeUrlWithCannotBeABaseBase);
  // The parse error shows up in the debug form alone; display text, cause and chain keep silent
  // about it.
  check(describe(B(B::ClientConfigUrl{parse_error})),
        {"failed to construct the client config URL", "",
         "ClientConfigUrl(" + parse_error.debug() + ")",
         "failed to construct the client config URL"});
}

// ---------------------------------------------------------------------------------------------
// Fetching over loopback

class ClientConfigFetchTest : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so the tests may dereference client
  // unchecked.
  void SetUp() override {
    auto built = build_http_client(context.get_executor());
    ASSERT_TRUE(built);
    client.emplace(std::move(*built));
  }
  // The client goes first, while its io_context is still alive. A context that ran out of work is
  // stopped and poll() would return at once, so restart() comes before it; poll() then runs the
  // handlers that are ready, without blocking.
  void TearDown() override {
    client.reset();
    context.restart();
    context.poll();
  }

  // The default sets the size limit and leaves the rest of the limits at their own defaults; the
  // time-out test passes a duration as well.
  std::expected<ClientConfig, ClientConfigError> fetch_config(std::string_view path,
                                                              JsonFetchLimits limits = {
                                                                  kClientConfigSizeLimit}) {
    return test_support::run_to_completion(
        context, fetch_client_config(*client, url(server.url(path)), limits));
  }
  std::expected<PackManifest, HttpJsonError> fetch_manifest(std::string_view path) {
    return test_support::run_to_completion(context,
                                           fetch_pack_manifest(*client, url(server.url(path))));
  }

  // Declared before the client because members are destroyed in reverse order and the client is
  // built on this context's executor.
  asio::io_context context;
  TestHttpServer server;
  std::optional<HttpClient> client;
};

// Points into the error, or is null if the error holds another variant. The result of a fetch
// therefore has to stay in a named variable for as long as the pointer is used.
template <class Variant, class E>
const Variant* variant_of(const E& error) {
  return std::get_if<Variant>(&error.value());
}

TEST_F(ClientConfigFetchTest, ReadsTheConfigWithOneGet) {
  server.on("/api/client-config", ScriptedResponse::ok(config_json()));
  auto config = fetch_config("/api/client-config");
  ASSERT_TRUE(config) << format_error_chain(config.error()).message;
  EXPECT_EQ(config->version, "1.21.1");
  EXPECT_EQ(config->loader_version, "21.1.77");
  EXPECT_EQ(config->mods_url.as_string(), "https://cdn.example.com/mods.zip");
  auto requests = server.requests();
  // Exactly one request rules out a probe before the GET or a repeat after it.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"), "QuorvaleLauncher/0.1");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(ClientConfigFetchTest, StatusesOutsideSuccessAndEmptyBodies) {
  // The 404 carries a valid config, so the error proves that the status decides, whatever the body
  // holds.
  server.on("/missing", ScriptedResponse::with_status(404, config_json()));
  server.on("/empty", ScriptedResponse::with_status(204));
  server.on("/moved", ScriptedResponse::redirect(302, "/missing"));

  auto missing = fetch_config("/missing");
  ASSERT_FALSE(missing);
  auto* status = variant_of<ClientConfigError::HttpStatus>(missing.error());
  ASSERT_NE(status, nullptr) << missing.error().message();
  EXPECT_EQ(status->status.code, 404);
  EXPECT_EQ(status->url.as_string(), server.url("/missing"));

  // The error names the URL that was asked for, not where the redirect led.
  auto moved = fetch_config("/moved");
  ASSERT_FALSE(moved);
  status = variant_of<ClientConfigError::HttpStatus>(moved.error());
  ASSERT_NE(status, nullptr) << moved.error().message();
  EXPECT_EQ(status->url.as_string(), server.url("/moved"));

  // 204 is a success status, so the fetch gets past the status check and fails on the empty text,
  // which is not JSON.
  auto empty = fetch_config("/empty");
  ASSERT_FALSE(empty);
  EXPECT_NE(variant_of<ClientConfigError::InvalidJson>(empty.error()), nullptr)
      << empty.error().message();
}

TEST_F(ClientConfigFetchTest, SizeLimitWithAndWithoutContentLength) {
  using Framing = ScriptedResponse::Framing;
  // The limit is inclusive: 1048576 bytes pass and 1048577 are refused.
  std::string exact = padded_to(config_json(), kClientConfigSizeLimit);
  std::string over = padded_to(config_json(), kClientConfigSizeLimit + 1);
  server.on("/exact", ScriptedResponse::ok(exact));
  // Chunked and close-delimited bodies announce no length, so the limit can only be kept by
  // counting the bytes as they arrive.
  server.on("/exact-chunked", ScriptedResponse::ok(exact).framed(Framing::Chunked));
  server.on("/over", ScriptedResponse::ok(over));
  server.on("/over-chunked", ScriptedResponse::ok(over).framed(Framing::Chunked));
  server.on("/over-unframed", ScriptedResponse::ok(over).framed(Framing::CloseDelimited));
  // Announces more than the limit and would send only a little.
  server.on("/announced", ScriptedResponse::ok(config_json()).declared_length("2000000"));

  for (std::string_view path : {"/exact", "/exact-chunked"}) {
    auto config = fetch_config(path);
    EXPECT_TRUE(config) << path << ": " << config.error().message();
  }
  // The body behind /announced is small, so its refusal can only come from the header: 2000000 is
  // above 1048576.
  for (std::string_view path : {"/over", "/over-chunked", "/over-unframed", "/announced"}) {
    auto config = fetch_config(path);
    ASSERT_FALSE(config) << path;
    auto* too_large = variant_of<ClientConfigError::TooLarge>(config.error());
    ASSERT_NE(too_large, nullptr) << path << ": " << config.error().message();
    EXPECT_EQ(too_large->limit, 1048576u);
  }
}

TEST_F(ClientConfigFetchTest, ModsUrlMustPassThePolicy) {
  using K = UrlCheckError::Kind;
  server.on("/ftp", ScriptedResponse::ok(config_json("ftp://cdn.example.com/mods.zip")));
  server.on("/plain", ScriptedResponse::ok(config_json("http://cdn.example.com/mods.zip")));
  server.on("/loopback", ScriptedResponse::ok(config_json("http://127.0.0.1:9000/mods.zip")));
  for (auto [path, reason] :
       {std::pair{"/ftp", K::UnsupportedScheme}, std::pair{"/plain", K::PlainHttpNotAllowed}}) {
    auto config = fetch_config(path);
    ASSERT_FALSE(config) << path;
    auto* invalid = variant_of<ClientConfigError::InvalidModsUrl>(config.error());
    ASSERT_NE(invalid, nullptr) << path << ": " << config.error().message();
    EXPECT_EQ(invalid->reason.kind(), reason) << path;
  }
  // The same policy that refuses plain http for a public host lets it through for a loopback one.
  EXPECT_TRUE(fetch_config("/loopback"));
}

TEST_F(ClientConfigFetchTest, TransportFailuresAreRequestErrors) {
  // 12abc begins with digits; it has to be rejected as a whole, not read as 12.
  server.on("/malformed-length", ScriptedResponse::ok(config_json()).declared_length("12abc"));
  server.on("/reset", ScriptedResponse::connection_reset());
  server.on("/slow", ScriptedResponse::ok(config_json()).trickled(8, 20ms));

  auto malformed = fetch_config("/malformed-length");
  ASSERT_FALSE(malformed);
  auto* request = variant_of<ClientConfigError::Request>(malformed.error());
  ASSERT_NE(request, nullptr) << malformed.error().message();
  EXPECT_THAT(request->source.message(), HasSubstr("invalid Content-Length header \"12abc\""));

  auto reset = fetch_config("/reset");
  ASSERT_FALSE(reset);
  request = variant_of<ClientConfigError::Request>(reset.error());
  ASSERT_NE(request, nullptr) << reset.error().message();
  EXPECT_EQ(request->url.as_string(), server.url("/reset"));

  // The request's own overall time-out, shrunk.
  auto slow = fetch_config("/slow", {kClientConfigSizeLimit, 200ms});
  ASSERT_FALSE(slow);
  request = variant_of<ClientConfigError::Request>(slow.error());
  ASSERT_NE(request, nullptr) << slow.error().message();
  // The size limit stays at its normal value and the body is small, so the 200 ms given above are
  // what ends this fetch.
  EXPECT_TRUE(request->source.is_timeout()) << request->source.message();
}

TEST_F(ClientConfigFetchTest, PackManifestWithItsOwnLimitAndTexts) {
  // Same boundary as for the config, at the manifest's own limit: 4 * 1024 * 1024 = 4194304 bytes
  // pass and one more is refused.
  std::string exact = padded_to(manifest_json(), kPackManifestSizeLimit);
  std::string over = padded_to(manifest_json(), kPackManifestSizeLimit + 1);
  server.on("/manifest", ScriptedResponse::ok(exact));
  server.on("/manifest-over",
            ScriptedResponse::ok(over).framed(ScriptedResponse::Framing::Chunked));
  server.on(
      "/manifest-unknown",
      ScriptedResponse::ok(R"({"version":"7","minecraft_version":"1.21.1","files":[],"x":1})"));
  server.on("/manifest-gone", ScriptedResponse::with_status(410));

  auto manifest = fetch_manifest("/manifest");
  ASSERT_TRUE(manifest) << manifest.error().message();
  ASSERT_EQ(manifest->files.size(), 1u);
  EXPECT_EQ(manifest->files[0].path, "config/a.toml");

  auto over_limit = fetch_manifest("/manifest-over");
  ASSERT_FALSE(over_limit);
  EXPECT_EQ(over_limit.error().message(), "manifest exceeds the 4194304 byte size limit");

  auto unknown = fetch_manifest("/manifest-unknown");
  ASSERT_FALSE(unknown);
  // Column 58 is the closing quote of "x": the text up to and including the comma after files
  // takes 55 characters, and the quoted name fills 56 to 58.
  EXPECT_EQ(format_error_chain(unknown.error()).message,
            "remote manifest contains invalid JSON\nПричина: unknown field `x`, expected one of "
            "`version`, `minecraft_version`, `files` at line 1 column 58");

  auto gone = fetch_manifest("/manifest-gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(),
            "manifest request for " + server.url("/manifest-gone") + " returned 410 Gone");
}

// ---------------------------------------------------------------------------------------------
// Server address

TEST(ClientConfigServerAddress, TrimmedServerIpThenTheFirstUsableServer) {
  struct Case {
    std::string server_ip;
    std::vector<std::string> addresses;
    std::optional<std::string> expected;
  };
  // server_ip wins if anything is left after trimming, even when servers exist, as in the first
  // row. Otherwise the servers are tried in order and blank addresses are skipped: the third row
  // passes over the empty one and returns the second without its spaces. If nothing usable is
  // left, the result is empty.
  const Case cases[] = {
      {"play.example.com:25565", {"other"}, "play.example.com:25565"},
      {"  play.example.com \t", {}, "play.example.com"},
      {"   ", {"", "  lobby.example.com  "}, "lobby.example.com"},
      // No-break space, ideographic space and line separator are white space too.
      {"\u00A0\u3000", {"\u2028hub.example.com\u00A0"}, "hub.example.com"},
      {"", {"", " \n "}, std::nullopt},
      {"", {}, std::nullopt},
      {"\u00A0srv\u00A0", {}, "srv"},
  };
  for (const auto& c : cases) {
    ClientConfig config;
    config.server_ip = c.server_ip;
    for (const auto& address : c.addresses) config.servers.push_back({"s", address});
    auto address = client_config_server_address(config);
    EXPECT_EQ(address ? std::optional<std::string>(*address) : std::nullopt, c.expected)
        << ::testing::PrintToString(c.server_ip);
  }
}

}  // namespace
}  // namespace launcher_core
