#include "core/update/check.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "core/files/digest.hpp"
#include "core/update/semver.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/run.hpp"

namespace launcher_core::update {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;

Url url(std::string_view text) {
  auto parsed = Url::parse(text);
  if (!parsed) throw std::runtime_error("bad test URL " + std::string(text));
  return *parsed;
}

const std::string kDigest(64, 'a');

// ---------------------------------------------------------------------------------------------
// Versions

TEST(SemanticVersion, ParsingAndPrecedence) {
  for (const char* good : {"0.1.2", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x-y.z--", "1.0.0+001",
                           "1.0.0-rc.1+build.7", "18446744073709551615.0.0"}) {
    EXPECT_TRUE(parse_semantic_version(good)) << good;
  }
  for (const char* bad :
       {"v0.2.0", "0.2", "00.2.0", "0.02.0", " 0.2.0", "0.2.0 ", "0.2.0-", "0.2.0+", "0.2.0-01",
        "0.2.0-a..b", "0.2.0-a_b", "1.2.3.4", "", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
  // In rising order; build metadata does not count.
  const std::vector<std::string> order = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                          "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                          "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                          "1.1.0",       "2.0.0",         "10.0.0"};
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    EXPECT_TRUE(compare_precedence(*parse_semantic_version(order[i]),
                                   *parse_semantic_version(order[i + 1])) < 0)
        << order[i] << " < " << order[i + 1];
  }
  EXPECT_TRUE(compare_precedence(*parse_semantic_version("1.0.0+a"),
                                 *parse_semantic_version("1.0.0+b.2")) == 0);
}

// ---------------------------------------------------------------------------------------------
// The client

TEST(UpdateClient, HttpsAnywhereAndHttpOnlyOnTheThreeLoopbackHosts) {
  asio::io_context context;
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://updates.example", true},
      {"https://updates.example:8443/base/?query=kept#and-fragment", true},
      {"http://localhost:9", true},
      {"http://127.0.0.1:8080/", true},
      {"http://[::1]:1", true},
      {"http://127.0.0.2", false},
      {"http://0x7f.0.0.1", true},  // the parser writes it as 127.0.0.1
      {"http://updates.example", false},
      {"ftp://localhost", false},
      {"ws://localhost", false},
      {"https://user@updates.example", false},
      {"https://:secret@updates.example", false},
      {"https://user:secret@updates.example", false},
  };
  for (const auto& c : cases) {
    auto client = new_launcher_update_client(url(c.url), context.get_executor());
    EXPECT_EQ(client.has_value(), c.accepted) << c.url;
    if (!client) {
      EXPECT_TRUE(client.error().get_if<LauncherUpdateError::InvalidMetadata>());
    }
  }
  EXPECT_EQ(update_platform_name(OperatingSystem::Windows), "windows-x64");
  EXPECT_EQ(update_platform_name(OperatingSystem::Linux), "linux-x64");
}

// ---------------------------------------------------------------------------------------------
// The answer's values

enum class Outcome { Offer, NoUpdate, Invalid };

struct MetadataCase {
  const char* name;
  Metadata metadata;
  Outcome outcome;
  const char* offered_url = nullptr;  // for an offer: the resolved URL
};

Metadata meta(std::string version, std::string url, std::string sha256 = kDigest,
              std::uint64_t size = 1000) {
  return Metadata{std::move(version), std::move(url), std::move(sha256), size};
}

TEST(UpdateMetadata, EveryValueIsCheckedBeforeTheVersionsAreCompared) {
  const Url server = url("https://updates.example/x/");
  const std::string archive = "/download/launcher/a.zip";
  const std::vector<MetadataCase> cases = {
      {"a newer release", meta("0.1.3", archive), Outcome::Offer,
       "https://updates.example/download/launcher/a.zip"},
      {"a newer pre-release", meta("0.1.3-beta", archive), Outcome::Offer},
      {"the running version", meta("0.1.2", archive), Outcome::NoUpdate},
      {"the running version with build metadata", meta("0.1.2+build.7", archive),
       Outcome::NoUpdate},
      {"a pre-release of the running version", meta("0.1.2-rc.1", archive), Outcome::NoUpdate},
      {"an older version", meta("0.1.1", archive), Outcome::NoUpdate},
      {"a v prefix", meta("v0.2.0", archive), Outcome::Invalid},
      {"two numbers", meta("0.2", archive), Outcome::Invalid},
      {"a leading zero", meta("00.2.0", archive), Outcome::Invalid},
      {"a leading blank", meta(" 0.2.0", archive), Outcome::Invalid},
      {"an older version on another host",
       meta("0.1.1", "https://elsewhere.example/download/launcher/a.zip"), Outcome::Invalid},
      {"a relative reference without a slash resolves below /x/",
       meta("0.1.3", "download/launcher/a.zip"), Outcome::Invalid},
      {"port 443 named", meta("0.1.3", "https://updates.example:443/download/launcher/a.zip"),
       Outcome::Offer, "https://updates.example/download/launcher/a.zip"},
      {"another port", meta("0.1.3", "https://updates.example:8443/download/launcher/a.zip"),
       Outcome::Invalid},
      {"another scheme", meta("0.1.3", "http://updates.example/download/launcher/a.zip"),
       Outcome::Invalid},
      {"another host", meta("0.1.3", "https://cdn.updates.example/download/launcher/a.zip"),
       Outcome::Invalid},
      {"an upper-case suffix", meta("0.1.3", "/download/launcher/a.ZIP"), Outcome::Invalid},
      {"a query", meta("0.1.3", archive + "?v=1"), Outcome::Invalid},
      {"a lone question mark", meta("0.1.3", archive + "?"), Outcome::Invalid},
      {"a fragment", meta("0.1.3", archive + "#top"), Outcome::Invalid},
      {"a user name", meta("0.1.3", "https://user@updates.example/download/launcher/a.zip"),
       Outcome::Invalid},
      {"a password", meta("0.1.3", "https://:pw@updates.example/download/launcher/a.zip"),
       Outcome::Invalid},
      {"outside the prefix", meta("0.1.3", "/download/a.zip"), Outcome::Invalid},
      {"out of the prefix through %2e segments", meta("0.1.3", "/download/launcher/%2e%2e/x.zip"),
       Outcome::Invalid},
      {"out of the prefix through dot segments", meta("0.1.3", "/download/launcher/../x.zip"),
       Outcome::Invalid},
      {"a size of 0", meta("0.1.3", archive, kDigest, 0), Outcome::Invalid},
      {"a size of 1", meta("0.1.3", archive, kDigest, 1), Outcome::Offer},
      {"a size of 256 MiB", meta("0.1.3", archive, kDigest, 268435456), Outcome::Offer},
      {"a size above 256 MiB", meta("0.1.3", archive, kDigest, 268435457), Outcome::Invalid},
      {"a digest of 63 digits", meta("0.1.3", archive, std::string(63, 'a')), Outcome::Invalid},
      {"a digest of 65 digits", meta("0.1.3", archive, std::string(65, 'a')), Outcome::Invalid},
      {"a digest with a letter that is no hex digit",
       meta("0.1.3", archive, std::string(63, 'a') + "g"), Outcome::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = evaluate_update_metadata(c.metadata, server, "0.1.2");
    switch (c.outcome) {
      case Outcome::Offer:
        ASSERT_TRUE(result);
        ASSERT_TRUE(*result);
        EXPECT_EQ((*result)->version, c.metadata.version);
        EXPECT_EQ((*result)->size, c.metadata.size);
        if (c.offered_url) {
          EXPECT_EQ((*result)->url.as_string(), c.offered_url);
        }
        break;
      case Outcome::NoUpdate:
        ASSERT_TRUE(result);
        EXPECT_FALSE(*result);
        break;
      case Outcome::Invalid:
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().get_if<LauncherUpdateError::InvalidMetadata>());
        break;
    }
  }

  // The digest as published in upper case comes back in lower case.
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  auto offer = evaluate_update_metadata(meta("0.1.3", archive, upper), server, "0.1.2");
  ASSERT_TRUE(offer && *offer);
  EXPECT_EQ((*offer)->sha256, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  // The version as received, not normalised.
  auto built = evaluate_update_metadata(meta("0.1.3+build.9", archive), server, "0.1.2");
  ASSERT_TRUE(built && *built);
  EXPECT_EQ((*built)->version, "0.1.3+build.9");
  // A running version that is no semantic version refuses every answer.
  auto unknown = evaluate_update_metadata(meta("0.1.3", archive), server, "0.1");
  EXPECT_FALSE(unknown);
}

// ---------------------------------------------------------------------------------------------
// The exchange

class UpdateCheckTest : public ::testing::Test {
 protected:
  void TearDown() override {
    context.restart();
    context.poll();
  }

  LauncherUpdateClient client(std::string_view server_url) {
    auto built = new_launcher_update_client(url(server_url), context.get_executor());
    if (!built) throw std::runtime_error(built.error().message());
    return std::move(*built);
  }

  std::expected<std::optional<UpdateOffer>, LauncherUpdateError> check(
      UpdateCheckSettings settings = {}, std::string_view path = "/") {
    settings.running_version = "0.1.2";
    return test_support::run_to_completion(
        context, check_launcher_update(client(server.url(path)), std::move(settings)));
  }

  static std::string metadata_json(std::string version = "0.1.3") {
    return R"({"version":")" + version +
           R"(","url":"/download/launcher/QuorvaleLauncher-0.1.3.zip","sha256":")" + kDigest +
           R"(","size":4096})";
  }

  asio::io_context context;
  TestHttpServer server;
};

TEST_F(UpdateCheckTest, AsksForThisPlatformWithTheUpdateUserAgentAndNothingElse) {
  server.on("/api/launcher-update", ScriptedResponse::ok(metadata_json()));
  UpdateCheckSettings settings;
  settings.platform = "windows-x64";
  auto result = check(settings, "/base/?query=dropped#fragment");
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->url.as_string(),
            server.url("/download/launcher/QuorvaleLauncher-0.1.3.zip"));
  EXPECT_EQ((*result)->size, 4096u);

  ASSERT_EQ(server.request_count(), 1u);
  const auto request = server.requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/launcher-update?platform=windows-x64");
  EXPECT_EQ(request.header("User-Agent"),
            "QuorvaleLauncher/" + std::string(launcher_build_version()));
  EXPECT_EQ(request.body, "");
}

TEST_F(UpdateCheckTest, StatusesAndBodiesOfTheAnswer) {
  const std::string padded = metadata_json() + std::string(65536 - metadata_json().size(), ' ');
  ASSERT_EQ(padded.size(), 65536u);
  struct Case {
    const char* name;
    ScriptedResponse response;
    Outcome outcome;
    std::optional<std::uint16_t> status = std::nullopt;
  };
  std::vector<Case> cases;
  cases.push_back({"404 whatever its body", ScriptedResponse::with_status(404, "{not json"),
                   Outcome::NoUpdate});
  cases.push_back(
      {"500", ScriptedResponse::with_status(500, metadata_json()), Outcome::Invalid, 500});
  cases.push_back({"a redirect is not followed",
                   ScriptedResponse::redirect(302, "/api/launcher-update-elsewhere"),
                   Outcome::Invalid, 302});
  cases.push_back({"204 without a body", ScriptedResponse::with_status(204), Outcome::Invalid});
  cases.push_back({"Content-Length 65,537", ScriptedResponse::ok(padded + " "), Outcome::Invalid});
  cases.push_back({"a body of exactly 65,536 bytes", ScriptedResponse::ok(padded), Outcome::Offer});
  cases.push_back({"65,537 bytes without Content-Length",
                   ScriptedResponse::ok(padded + " ").framed(ScriptedResponse::Framing::Chunked),
                   Outcome::Invalid});
  cases.push_back({"a body that is no JSON", ScriptedResponse::ok("<html>"), Outcome::Invalid});
  cases.push_back({"a field missing",
                   ScriptedResponse::ok(R"({"version":"0.1.3","url":"/download/launcher/a.zip",)"
                                        R"("size":1})"),
                   Outcome::Invalid});
  cases.push_back(
      {"an older version", ScriptedResponse::ok(metadata_json("0.1.1")), Outcome::NoUpdate});

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.request_count();
    server.on("/api/launcher-update", c.response);
    auto result = check();
    EXPECT_EQ(server.request_count(), before + 1);
    switch (c.outcome) {
      case Outcome::Offer:
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_TRUE(*result);
        break;
      case Outcome::NoUpdate:
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_FALSE(*result);
        break;
      case Outcome::Invalid:
        ASSERT_FALSE(result);
        if (c.status) {
          ASSERT_TRUE(result.error().get_if<LauncherUpdateError::HttpStatus>())
              << result.error().message();
          EXPECT_EQ(result.error().get_if<LauncherUpdateError::HttpStatus>()->value, *c.status);
        } else {
          EXPECT_TRUE(result.error().get_if<LauncherUpdateError::InvalidMetadata>())
              << result.error().message();
        }
        break;
    }
  }
}

TEST_F(UpdateCheckTest, NoAnswerInTimeIsUnavailable) {
  server.on("/api/launcher-update", ScriptedResponse::ok(metadata_json()).delayed(30s));
  UpdateCheckSettings settings;
  settings.timeout = 300ms;
  auto silent = check(settings);
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().get_if<LauncherUpdateError::Unavailable>())
      << silent.error().message();
  EXPECT_TRUE(silent.error().message().starts_with("Проверка обновления недоступна: "));

  server.on("/api/launcher-update", ScriptedResponse::ok(metadata_json()).stalled_after(10));
  auto stalled = check(settings);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().get_if<LauncherUpdateError::Unavailable>());

  // Nobody listening.
  auto closed = test_support::run_to_completion(
      context, check_launcher_update(client("http://127.0.0.1:1/"), UpdateCheckSettings{}));
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().get_if<LauncherUpdateError::Unavailable>());
}

}  // namespace
}  // namespace launcher_core::update
