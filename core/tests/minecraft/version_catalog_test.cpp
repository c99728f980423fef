/*
 * Runs the catalog and metadata fetches against a scripted loopback HTTP server and checks what is
 * accepted and how each refusal is worded. A test first scripts answers for some paths, then calls
 * catalog() or metadata(), which block until the fetch ends. Metadata passes through several
 * checks in turn: the form of the expected SHA-1, the HTTP exchange, the size limit, the hash of
 * the body and finally its JSON. Tests of a late check therefore serve bodies that satisfy the
 * earlier ones.
 */
#include "core/minecraft/version_catalog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files/digest.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tests/test_files.hpp"
#include "tests/support/http_server.hpp"

namespace launcher_core {
namespace {

using namespace std::chrono_literals;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;
using ::testing::StartsWith;

// Takes the common base type, so one helper serves catalog, metadata and unknown version errors.
std::string catalog_error_text(const Error& error) { return format_error_chain(error).message; }

// A catalog naming one version whose metadata is at `url` with `sha1`.
std::string catalog_json(std::string_view url, std::string_view sha1) {
  return R"({"latest":{"release":"1.21.1","snapshot":"1.21.1"},"versions":[)"
         R"({"id":"1.21.1","type":"release","url":")" +
         std::string(url) + R"(","sha1":")" + std::string(sha1) + R"(","extra":1}]})";
}

// Valid JSON of exactly `size` bytes: a catalog with spaces before its closing brace.
std::string catalog_of_size(std::size_t size) {
  // The literal is 54 bytes long and one more is kept for the closing brace, so a size of 100
  // gives 45 spaces. `size` must be at least 55, or the unsigned subtraction wraps round.
  std::string json = R"({"latest":{"release":"a","snapshot":"b"},"versions":[])";
  json.append(size - json.size() - 1, ' ');
  json += '}';
  return json;
}

class VersionCatalogTest : public ::testing::Test {
 protected:
  // The client is built on the runtime's executor, so `runtime_` has to be declared before
  // `client_`. Members are destroyed in reverse order: the client goes first, then the runtime,
  // and the server last.
  VersionCatalogTest() : runtime_(2, 2), client_(build_http_client(runtime_.executor()).value()) {}

  Url url(std::string_view path) const { return Url::parse(server_.url(path)).value(); }

  std::expected<VersionCatalog, VersionCatalogError> catalog(
      std::string_view path, JsonFetchLimits limits = kVersionDocumentFetchLimits) {
    return runtime_.block_on(fetch_version_catalog(client_, url(path), limits));
  }
  std::expected<VersionMetadata, VersionMetadataError> metadata(
      std::string_view path, std::string sha1,
      JsonFetchLimits limits = kVersionDocumentFetchLimits) {
    // Blocks the test thread until the fetch has finished. The hash is owned by this function and
    // moved on, so the caller's string is not needed afterwards.
    return runtime_.block_on(fetch_version_metadata(client_, url(path), std::move(sha1), limits));
  }

  TestHttpServer server_;
  Runtime runtime_;
  HttpClient client_;
};

TEST_F(VersionCatalogTest, RealCatalogThenTheVersionCheckedAgainstItsSha1) {
  server_.on("/mc/game/version_manifest_v2.json",
             ScriptedResponse::ok(testing::real_fixture("version_manifest_v2.json")));
  auto real = catalog("/mc/game/version_manifest_v2.json");
  ASSERT_TRUE(real) << catalog_error_text(real.error());
  EXPECT_EQ(real->versions.size(), 809u);
  auto entry = find_catalog_version(*real, "1.12.2");
  ASSERT_TRUE(entry);
  // Ties two fixtures together: the saved 1.12.2 file must be the very revision that the saved
  // catalog names, or the download below would be refused.
  EXPECT_EQ(entry->sha1, sha1_hex(testing::real_fixture("minecraft-1.12.2.json")));
  // Byte for byte: no case folding, no trimming.
  for (std::string_view id : {"1.21.1 ", "1.14.2 pre-release 4", "missing"}) {
    auto unknown = find_catalog_version(*real, id);
    ASSERT_FALSE(unknown) << id;
    EXPECT_EQ(catalog_error_text(unknown.error()),
              "Minecraft version " + std::string(id) + " is not in the catalog");
  }
  // The same id as in the loop but with its capitals, so letter case alone made the lookup above
  // fail.
  EXPECT_TRUE(find_catalog_version(*real, "1.14.2 Pre-Release 4"));

  // The metadata the catalog points at, checked by SHA-1 and read.
  server_.on("/v1/packages/1.12.2.json",
             ScriptedResponse::ok(testing::real_fixture("minecraft-1.12.2.json")));
  auto old = metadata("/v1/packages/1.12.2.json", entry->sha1);
  ASSERT_TRUE(old) << catalog_error_text(old.error());
  EXPECT_EQ(old->id, "1.12.2");

  // The real 1.21.1 entry names a newer revision than this file: refused before reading it.
  const std::string newer = find_catalog_version(*real, "1.21.1")->sha1;
  const std::string served = testing::real_fixture("minecraft-1.21.1.json");
  server_.on("/v1/packages/1.21.1.json", ScriptedResponse::ok(served));
  auto mismatch = metadata("/v1/packages/1.21.1.json", newer);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(catalog_error_text(mismatch.error()),
            "version metadata SHA-1 mismatch: expected " + newer + ", got " + sha1_hex(served));

  // An upper-case catalog SHA-1 is compared lower-cased.
  std::string upper = sha1_hex(served);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto accepted = metadata("/v1/packages/1.21.1.json", upper);
  ASSERT_TRUE(accepted) << catalog_error_text(accepted.error());
  EXPECT_EQ(accepted->main_class, "net.minecraft.client.main.Main");
}

TEST_F(VersionCatalogTest, MetadataShaMustBeFortyHexDigitsBeforeAnyRequest) {
  // The path is scripted, so a request sent too early would be answered and counted.
  server_.on("/m.json", ScriptedResponse::ok("{}"));
  // One digit too few, a trailing space after 40 good digits, and nothing at all. The message
  // repeats the value as given, so for the empty one it ends right after "SHA-1 ".
  for (std::string sha1 : {std::string(39, 'a'), std::string(40, 'a') + " ", std::string()}) {
    auto result = metadata("/m.json", sha1);
    ASSERT_FALSE(result);
    EXPECT_EQ(catalog_error_text(result.error()), "version metadata has invalid SHA-1 " + sha1);
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(VersionCatalogTest, MetadataBodyThatMatchesButIsNotTheRightDocument) {
  // The byte E9 is a whole letter in Latin-1, but in UTF-8 it opens a three-byte sequence, which
  // the quote after it cannot continue. The hash is taken from these same bytes, so the SHA-1
  // check passes and the text check has to refuse them.
  const std::string latin1 = "{\"id\":\"caf\xe9\",\"mainClass\":\"M\",\"assets\":\"a\"}";
  server_.on("/latin1.json", ScriptedResponse::ok(latin1));
  auto not_utf8 = metadata("/latin1.json", sha1_hex(latin1));
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(catalog_error_text(not_utf8.error()),
            "version metadata contains invalid JSON\nПричина: version metadata is not UTF-8");

  const std::string incomplete = R"({"id":"x","assets":"a"})";
  server_.on("/incomplete.json", ScriptedResponse::ok(incomplete));
  auto missing = metadata("/incomplete.json", sha1_hex(incomplete));
  ASSERT_FALSE(missing);
  // Only the start is compared; what the parser says after the field name is left open.
  EXPECT_THAT(
      catalog_error_text(missing.error()),
      StartsWith("version metadata contains invalid JSON\nПричина: missing field `mainClass`"));

  // A catalog without `versions` is invalid; unknown keys are skipped.
  server_.on("/no-versions", ScriptedResponse::ok(R"({"latest":{"release":"a","snapshot":"b"}})"));
  auto invalid = catalog("/no-versions");
  ASSERT_FALSE(invalid);
  EXPECT_THAT(
      catalog_error_text(invalid.error()),
      StartsWith("version catalog contains invalid JSON\nПричина: missing field `versions`"));
  server_.on("/extra",
             ScriptedResponse::ok(catalog_json("https://h/m.json", std::string(40, 'a'))));
  EXPECT_TRUE(catalog("/extra"));
}

TEST_F(VersionCatalogTest, SizeLimitAnnouncedOrFoundWhileReading) {
  // The limit is inclusive: 100 bytes pass and 101 are refused.
  const JsonFetchLimits limits{100, 30s};
  using Framing = ScriptedResponse::Framing;
  // With a Content-Length the size is known before the body arrives. A chunked answer does not
  // announce it, so there the excess can only be found by counting the bytes read.
  for (Framing framing : {Framing::ContentLength, Framing::Chunked}) {
    server_.on("/exact", ScriptedResponse::ok(catalog_of_size(100)).framed(framing));
    server_.on("/over",
               ScriptedResponse::ok(catalog_of_size(101)).framed(framing).trickled(30, 0ms));
    EXPECT_TRUE(catalog("/exact", limits));
    auto over = catalog("/over", limits);
    ASSERT_FALSE(over);
    EXPECT_EQ(catalog_error_text(over.error()), "version catalog exceeds the 100 byte limit");

    server_.on("/meta-over", ScriptedResponse::ok(catalog_of_size(101)).framed(framing));
    // The hash matches the oversized body, which leaves its size as the only ground for refusal.
    auto meta_over = metadata("/meta-over", sha1_hex(catalog_of_size(101)), limits);
    ASSERT_FALSE(meta_over);
    EXPECT_EQ(catalog_error_text(meta_over.error()), "version metadata exceeds the 100 byte limit");
  }
  // Announced too large: refused before the body is read, though the body is small.
  server_.on("/announced", ScriptedResponse::ok("{}").declared_length("101"));
  auto announced = catalog("/announced", limits);
  ASSERT_FALSE(announced);
  EXPECT_NE(announced.error().get_if<VersionCatalogError::TooLarge>(), nullptr);
  // This is 8 x 1024 x 1024 bytes.
  EXPECT_EQ(kVersionDocumentSizeLimit, 8388608u);
}

TEST_F(VersionCatalogTest, StatusesAndBrokenExchanges) {
  server_.on("/not-modified", ScriptedResponse::with_status(304));
  // An unusual status in the 2xx range is accepted as long as the body is a valid catalog; 304 is
  // refused although it is not an error status.
  server_.on("/odd-success", ScriptedResponse::with_status(299, catalog_of_size(60)));
  server_.on("/reset", ScriptedResponse::connection_reset());
  // The body does have 60 bytes, but the announced length is not a number. This counts as a failed
  // exchange, so the error is Request and not one about size or JSON.
  server_.on("/malformed", ScriptedResponse::ok(catalog_of_size(60)).declared_length("60abc"));

  auto not_modified = catalog("/not-modified");
  ASSERT_FALSE(not_modified);
  EXPECT_EQ(
      catalog_error_text(not_modified.error()),
      "version catalog request for " + server_.url("/not-modified") + " returned 304 Not Modified");
  EXPECT_TRUE(catalog("/odd-success"));

  // Nothing is scripted for this path, and the server answers 404.
  auto gone = metadata("/gone", std::string(40, 'a'));
  ASSERT_FALSE(gone);
  EXPECT_EQ(catalog_error_text(gone.error()),
            "version metadata request for " + server_.url("/gone") + " returned 404 Not Found");

  auto reset = catalog("/reset");
  ASSERT_FALSE(reset);
  EXPECT_THAT(catalog_error_text(reset.error()), StartsWith("failed to fetch version catalog " +
                                                            server_.url("/reset") + "\nПричина: "));
  auto reset_metadata = metadata("/reset", std::string(40, 'a'));
  ASSERT_FALSE(reset_metadata);
  EXPECT_THAT(catalog_error_text(reset_metadata.error()),
              StartsWith("failed to fetch version metadata from " + server_.url("/reset")));

  auto malformed = catalog("/malformed");
  ASSERT_FALSE(malformed);
  EXPECT_NE(malformed.error().get_if<VersionCatalogError::Request>(), nullptr);
}

}  // namespace
}  // namespace launcher_core
