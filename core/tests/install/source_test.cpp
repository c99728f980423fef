/*
 * Runs the local and HTTP content sources end to end: a source opens a manifest path, the reader
 * is drained chunk by chunk, and the content or first error is compared. Both fixtures go through
 * read_all on their own Runtime, against a temporary folder or an in-process web server. Path
 * refusals, missing files and broken transfers are checked as well as successful reads. The last
 * two tests need no server, as they call the status check and the base URL check directly.
 */
#include "core/install/source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors/text.hpp"
#include "core/tests/error_test_support.hpp"
#include "core/tests/pack_fixture.hpp"
#include "tests/support/http_server.hpp"

namespace launcher_core {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace testing;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// What a source delivered up to its end. The sizes are kept beside the joined content because
// joining hides the chunk borders that the tests check.
struct ReadAll {
  std::string content;
  std::vector<std::size_t> chunk_sizes;
};

// Opens the path and reads it to its end; the first error ends it.
asio::awaitable<std::expected<ReadAll, SourceError>> read_all(std::shared_ptr<ContentSource> source,
                                                              std::string path) {
  // Both parameters are taken by value, so the coroutine frame keeps the source alive across every
  // suspension, even when the caller passed a temporary.
  auto reader = co_await source->open(std::move(path));
  if (!reader) co_return std::unexpected(std::move(reader.error()));
  ReadAll all;
  for (;;) {
    auto chunk = co_await (*reader)->next_chunk();
    if (!chunk) co_return std::unexpected(std::move(chunk.error()));
    // A chunk result has three states: an error, handled above, an empty optional that marks the
    // end, and data. A file without content reaches this break on the first pass and leaves
    // chunk_sizes empty.
    if (!*chunk) break;
    all.chunk_sizes.push_back((*chunk)->size());
    all.content += **chunk;
  }
  co_return all;
}

std::string patterned(std::size_t size) {
  std::string text(size, '\0');
  // The pattern repeats every 253 bytes, which does not divide 65536, so lost or swapped 64 KiB
  // blocks change the text. Byte 0 is 0, for example, while byte 65536 is 63.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 7 % 253);
  return text;
}

std::string source_error_chain(const Error& error) { return format_error_chain(error).message; }

// ---------------------------------------------------------------------------------------------
// A folder on this machine

class LocalSourceTest : public ::testing::Test {
 protected:
  std::expected<ReadAll, SourceError> read(std::string path) {
    return runtime_.block_on(read_all(source_, std::move(path)));
  }

  // Members are built in this order and destroyed in reverse. The source takes the folder's path
  // and the runtime's blocking executor, so both must be declared before it.
  Runtime runtime_{2, 2};
  TempFolder pack_;
  std::shared_ptr<ContentSource> source_ =
      std::make_shared<LocalContentSource>(pack_.path(), runtime_.blocking_executor());
};

TEST_F(LocalSourceTest, ReadsFilesInChunksOfAtMost64KiB) {
  // One byte more than 64 KiB, so the file cannot arrive in a single chunk of the permitted size.
  const std::string big = patterned(65537);
  write_file(pack_ / "mods/big.jar", big);
  write_file(pack_ / "config/empty.toml", "");

  auto all = read("mods/big.jar");
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->content, big);
  for (auto size : all->chunk_sizes) {
    EXPECT_GE(size, 1u);
    EXPECT_LE(size, kSourceChunkSize);
  }

  // Backslashes separate like slashes.
  auto same = read("mods\\big.jar");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->content, big);

  auto empty = read("config/empty.toml");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->chunk_sizes.empty());
}

TEST_F(LocalSourceTest, RefusesUnsafePathsBeforeTouchingAnything) {
  write_file(pack_ / "secret.txt", "s");
  TempFolder outside;
  write_file(outside / "x.jar", "outside");
  // The link itself lies inside the pack but its target does not, so a check of the path's text
  // alone would let linked/x.jar through.
  fs::create_directory_symlink(outside.path(), pack_ / "linked");
  const struct {
    std::string path;
    std::string text;
  } cases[] = {
      {"../secret.txt",
       "unsafe source path: invalid manifest path \"../secret.txt\": path contains a parent "
       "traversal component"},
      {"/etc/passwd",
       "unsafe source path: invalid manifest path \"/etc/passwd\": path is absolute"},
      {"linked/x.jar",
       "unsafe source path: manifest path \"linked/x.jar\" resolves outside the "
       "installation root: " +
           path_display(fs::canonical(outside / "x.jar"))},
  };
  for (const auto& c : cases) {
    auto all = read(c.path);
    ASSERT_FALSE(all) << c.path;
    EXPECT_NE(all.error().get_if<SourceError::UnsafePath>(), nullptr) << c.path;
    EXPECT_EQ(source_error_chain(all.error()), c.text);
  }
}

TEST_F(LocalSourceTest, AMissingFileNamesTheJoinedPath) {
  auto all = read("mods/none.jar");
  ASSERT_FALSE(all);
  const auto* open = all.error().get_if<SourceError::OpenFile>();
  ASSERT_NE(open, nullptr) << all.error().debug();
  // The root is canonicalised before the manifest path is joined to it, so the expected path must
  // be too, or a temporary folder reached through a link would not match.
  EXPECT_EQ(open->path, fs::canonical(pack_.path()) / "mods" / "none.jar");
  EXPECT_THAT(source_error_chain(all.error()),
              StartsWith("failed to open source file " + path_display(open->path) +
                         "\nПричина: " + testing::kMissingFolderReason));
}

TEST_F(LocalSourceTest, ARootRemovedLaterFailsEveryOpen) {
  write_file(pack_ / "a.txt", "a");
  // A successful read first shows that the later failures come from the removal and not from the
  // setup.
  ASSERT_TRUE(read("a.txt"));
  fs::remove_all(pack_.path());
  // The second pass shows that the root is looked up again on each open. The expected text uses
  // the path as given, since a removed folder can no longer be canonicalised.
  for (int i = 0; i < 2; ++i) {
    auto all = read("a.txt");
    ASSERT_FALSE(all);
    EXPECT_THAT(source_error_chain(all.error()),
                StartsWith("unsafe source path: failed to access root directory " +
                           path_display(pack_.path())));
  }
}

// ---------------------------------------------------------------------------------------------
// A folder on a web server

class HttpSourceTest : public ::testing::Test {
 protected:
  HttpClient client() {
    auto built = build_http_client(runtime_.executor());
    // ASSERT macros work only in functions returning void, so a failed setup throws, which
    // GoogleTest reports as a failure of the running test.
    if (!built) throw std::runtime_error(built.error().message());
    return std::move(*built);
  }
  std::shared_ptr<HttpContentSource> source(std::string_view base_path = "/pack/") {
    return HttpContentSource::create(client(), Url::parse(server_.url(base_path)).value()).value();
  }
  std::expected<ReadAll, SourceError> read(std::shared_ptr<ContentSource> from, std::string path) {
    return runtime_.block_on(read_all(std::move(from), std::move(path)));
  }

  TestHttpServer server_;
  Runtime runtime_{2, 2};
};

TEST_F(HttpSourceTest, StreamsFilesBelowTheBaseUrlWithEncodedComponents) {
  const std::string big = patterned(200000);
  server_.on("/pack/mods/big.jar", ScriptedResponse::ok(big, "application/java-archive"));
  // The route is the encoded form of the path requested below: the space becomes %20, é its two
  // UTF-8 bytes %C3%A9, and ? and # become %3F and %23. Left bare, those last two would start a
  // query or a fragment.
  server_.on("/pack/config/my%20file%C3%A9%3F%23.toml", ScriptedResponse::ok("cfg"));

  auto all = read(source(), "mods/big.jar");
  ASSERT_TRUE(all) << source_error_chain(all.error());
  EXPECT_EQ(all->content, big);
  for (auto size : all->chunk_sizes) EXPECT_LE(size, kSourceChunkSize);

  // Without the trailing slash the base path is still a folder.
  auto encoded = read(source("/pack"), "config\\my fileé?#.toml");
  ASSERT_TRUE(encoded) << source_error_chain(encoded.error());
  EXPECT_EQ(encoded->content, "cfg");
}

TEST_F(HttpSourceTest, StatusesAndTransportFailuresNameTheFileUrl) {
  // Three bytes are sent where ten are announced, so the status is a success and the transfer
  // breaks off in the body. That must surface as HttpRequest, not as a short but complete file.
  server_.on("/pack/short.jar", ScriptedResponse::ok("abc").declared_length("10"));
  auto base = source();

  auto missing = read(base, "mods/none.jar");
  ASSERT_FALSE(missing);
  EXPECT_EQ(source_error_chain(missing.error()),
            "HTTP request for " + server_.url("/pack/mods/none.jar") + " returned 404 Not Found");

  auto cut = read(base, "short.jar");
  ASSERT_FALSE(cut);
  ASSERT_NE(cut.error().get_if<SourceError::HttpRequest>(), nullptr) << cut.error().debug();
  EXPECT_THAT(cut.error().message(),
              StartsWith("HTTP request failed for " + server_.url("/pack/short.jar")));
}

TEST_F(HttpSourceTest, UnsafePathsAreRefusedWithoutARequest) {
  auto base = source();
  for (std::string path : {"../admin", "a/./b", "/abs", ""}) {
    auto all = read(base, path);
    ASSERT_FALSE(all) << path;
    EXPECT_NE(all.error().get_if<SourceError::UnsafePath>(), nullptr) << path;
  }
  // Counted after all the paths were tried, so a request sent for any one of them would show.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST(HttpSourceStatus, OnlyTwoHundredsAreSuccess) {
  const Url url = Url::parse("https://cdn.example.com/pack/a.jar").value();
  // 199 and 300 sit just outside the accepted range, 200 and 299 below are its ends. Redirect
  // codes such as 304 count as failures here too.
  for (std::uint16_t code : {100, 101, 199, 300, 304, 404, 500, 599}) {
    auto checked = check_source_status(url, HttpStatus{code});
    ASSERT_FALSE(checked) << code;
    EXPECT_EQ(checked.error().get_if<SourceError::HttpStatus>()->status.code, code);
  }
  for (std::uint16_t code : {200, 204, 299}) EXPECT_TRUE(check_source_status(url, {code})) << code;
}

TEST(HttpSourceBase, FollowsTheTransportRuleAndNeedsAPlainBase) {
  // The context only supplies an executor and is never run, because creating a source checks the
  // base URL without any network traffic.
  asio::io_context context;
  auto client = build_http_client(context.get_executor()).value();
  using K = UrlCheckError::Kind;
  const struct {
    std::string_view base;
    std::optional<K> refusal;
  } cases[] = {
      {"https://cdn.example.com/pack", std::nullopt},
      {"http://127.0.0.1:8080/", std::nullopt},
      {"http://cdn.example.com/pack/", K::PlainHttpNotAllowed},
      {"ftp://cdn.example.com/pack/", K::UnsupportedScheme},
      {"https://user:pw@cdn.example.com/", K::CredentialsNotAllowed},
      {"https://cdn.example.com/pack/?v=1", K::QueryOrFragmentNotAllowed},
      {"https://cdn.example.com/pack/#x", K::QueryOrFragmentNotAllowed},
  };
  for (const auto& c : cases) {
    auto created = HttpContentSource::create(client, Url::parse(c.base).value());
    if (!c.refusal) {
      ASSERT_TRUE(created) << c.base;
      // A base given as /pack must end up as /pack/, so that file paths are placed below the
      // folder rather than beside it.
      EXPECT_TRUE((*created)->base_url().path().ends_with('/')) << c.base;
    } else {
      ASSERT_FALSE(created) << c.base;
      EXPECT_EQ(created.error().kind(), *c.refusal) << c.base;
    }
  }
}

}  // namespace
}  // namespace launcher_core
