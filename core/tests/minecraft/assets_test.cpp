/*
 * Follows asset objects from a hash in the index to a file on disk. The first tests check how a
 * hash becomes a path and a URL and how an index becomes a download plan, without touching files.
 * The fixture then adds a scratch folder, a local HTTP server and a runtime, to read index files
 * and to run a complete acquisition. That last test shows the required order: the version files
 * come first, because the asset objects can be planned only from the downloaded index.
 */
#include "core/minecraft/assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "core/files/digest.hpp"
#include "core/minecraft/acquisition.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tests/error_test_support.hpp"
#include "tests/support/http_server.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using test_support::ScriptedResponse;
using test_support::TestHttpServer;
using testing::path;
using testing::url;

std::string asset_error_text(const Error& error) { return format_error_chain(error).message; }

const std::string kHash = "30c73b1c5da787909b2f73340419fdf13b9def88";
// The same digest as kHash in upper case. Tests pass this one in and expect kHash in the result,
// which shows that paths and URLs use the lower-case form.
const std::string kUpperHash = "30C73B1C5DA787909B2F73340419FDF13B9DEF88";

TEST(AssetObjects, PathAndUrlFromTheHash) {
  EXPECT_EQ(asset_object_path(path("/g/assets"), kUpperHash).value(),
            path("/g/assets/objects/30/" + kHash));
  struct Case {
    std::string_view base;
    std::string url;
  };
  // The first two digits of the hash name a folder, here "30". The base may end in a slash or not,
  // may have no path at all, and loses its query and fragment.
  const Case cases[] = {
      {"https://resources.download.minecraft.net/",
       "https://resources.download.minecraft.net/30/30c73b1c5da787909b2f73340419fdf13b9def88"},
      {"https://mirror.example/assets/", "https://mirror.example/assets/30/" + kHash},
      {"https://mirror.example/assets", "https://mirror.example/assets/30/" + kHash},
      {"https://mirror.example/assets/?token=1#top", "https://mirror.example/assets/30/" + kHash},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/30/" + kHash},
  };
  for (const auto& c : cases) {
    auto object = asset_object_url(url(c.base), kUpperHash);
    ASSERT_TRUE(object) << c.base;
    EXPECT_EQ(object->as_string(), c.url) << c.base;
  }

  auto bad_base = asset_object_url(url("mailto:assets@example.com"), kHash);
  ASSERT_FALSE(bad_base);
  EXPECT_EQ(bad_base.error().message(), "assets base URL cannot contain path segments");
  // With 39 digits the hash is one too short. In the URL call below the base is unusable as well,
  // and the expected text shows that the hash is checked first.
  const std::string short_hash = kHash.substr(1);
  EXPECT_EQ(asset_object_path(path("/g"), short_hash).error().message(),
            "invalid asset SHA-1 " + short_hash);
  EXPECT_EQ(asset_object_url(url("mailto:a@b"), short_hash).error().message(),
            "invalid asset SHA-1 " + short_hash);
}

TEST(AssetObjects, PlanFromTheIndex) {
  const fs::path root = path("/g/assets");
  const Url base = url("https://resources.download.minecraft.net/");
  // The map is ordered by name, which fixes the order of the plan. Both icons have one hash,
  // written in different case, and one size, so three names give two downloads.
  std::map<std::string, AssetObject> objects = {
      {"icons/a.png", {kUpperHash, 10}},
      {"icons/copy-of-a.png", {kHash, 10}},
      {"sounds/b.ogg", {std::string(40, 'b'), 20}},
  };
  auto plan = plan_asset_downloads(objects, root, base);
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->size(), 2u);
  EXPECT_EQ((*plan)[0], (DownloadItem{url(base.as_string() + "30/" + kHash),
                                      root / "objects" / "30" / kHash, kHash, 10}));
  EXPECT_EQ((*plan)[1].destination, root / "objects" / "bb" / std::string(40, 'b'));

  // One object cannot be both 10 and 11 bytes long, so the two names now conflict.
  objects["icons/copy-of-a.png"].size = 11;
  auto conflict = plan_asset_downloads(objects, root, base);
  ASSERT_FALSE(conflict);
  EXPECT_NE(conflict.error().get_if<AcquisitionError::ConflictingDestination>(), nullptr);

  objects["sounds/b.ogg"].hash = std::string(39, 'b');
  // Puts the size back, so that the short hash is the only fault left.
  objects["icons/copy-of-a.png"].size = 10;
  auto bad_hash = plan_asset_downloads(objects, root, base);
  ASSERT_FALSE(bad_hash);
  EXPECT_EQ(asset_error_text(bad_hash.error()),
            "invalid asset object: invalid asset SHA-1 " + std::string(39, 'b'));

  // Nothing to plan: no check of the base URL either.
  auto empty = plan_asset_downloads({}, root, url("mailto:a@b"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // The same base that passed with an empty index fails as soon as there is one object to build a
  // URL for.
  auto bad_base = plan_asset_downloads({{"a", {kHash, 1}}}, root, url("mailto:a@b"));
  ASSERT_FALSE(bad_base);
  EXPECT_EQ(asset_error_text(bad_base.error()),
            "invalid asset object: assets base URL cannot contain path segments");
}

// ---------------------------------------------------------------------------------------------
// With files and a server

class AssetFilesTest : public ::testing::Test {
 protected:
  AssetFilesTest() : runtime_(2, 2), client_(build_http_client(runtime_.executor()).value()) {
    // The random number and the test's name keep tests that run at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("launcher-assets-test-" + std::to_string(std::random_device{}()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  ~AssetFilesTest() override {
    // The overload with an error code does not throw, which matters in a destructor; a folder that
    // cannot be removed does not fail the test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Creates the parent folders first, since a stream does not. The temporary stream closes at the
  // end of its statement, so the bytes are written before a test reads the file.
  void write(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

  // Waits for the asynchronous read to finish, so that tests can use its result like that of a
  // plain call.
  std::expected<AssetIndexFile, AcquisitionError> read(const fs::path& file, std::uint64_t limit) {
    return runtime_.block_on(read_asset_index(runtime_.blocking_executor(), file, limit));
  }

  // The order of these members matters. The client is built from the runtime's executor, so the
  // runtime must be declared before it; destruction runs the other way, with the client going
  // before the runtime and the server last.
  TestHttpServer server_;
  Runtime runtime_;
  HttpClient client_;
  fs::path dir_;
};

TEST_F(AssetFilesTest, ReadsTheIndexWithinItsLimit) {
  const std::string index = R"({"objects":{"a":{"hash":")" + kHash + R"(","size":3}}})";
  const fs::path file = dir_ / "indexes" / "17.json";
  write(file, index);
  // The limit is inclusive: a file of exactly that size is read, and a limit one byte lower
  // refuses it. The refusal names the limit, not the size of the file.
  auto exact = read(file, index.size());
  ASSERT_TRUE(exact) << asset_error_text(exact.error());
  EXPECT_EQ(exact->objects.at("a"), (AssetObject{kHash, 3}));

  auto over = read(file, index.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(asset_error_text(over.error()),
            "asset index exceeds the " + std::to_string(index.size() - 1) + " byte parse limit");
  EXPECT_EQ(kAssetIndexSizeLimit, 16777216u);

  auto missing = read(dir_ / "indexes" / "missing.json", kAssetIndexSizeLimit);
  ASSERT_FALSE(missing);
  EXPECT_EQ(asset_error_text(missing.error()), "failed to read asset index " +
                                                   (dir_ / "indexes" / "missing.json").string() +
                                                   ": No such file or directory (os error 2)");

  // The text breaks off after "objects":, so it is not valid JSON. Only the error's variant is
  // checked, which leaves the parser's wording free to change.
  write(file, R"({"objects":)");
  auto invalid = read(file, kAssetIndexSizeLimit);
  ASSERT_FALSE(invalid);
  EXPECT_NE(invalid.error().get_if<AcquisitionError::InvalidAssetIndex>(), nullptr);

  // Valid JSON without "objects" is read as an index with no objects, not as an error.
  write(file, R"({"other":1})");
  auto no_objects = read(file, kAssetIndexSizeLimit);
  ASSERT_TRUE(no_objects);
  EXPECT_TRUE(no_objects->objects.empty());
}

TEST_F(AssetFilesTest, VersionFilesThenAssetObjects) {
  // Two asset objects on the "asset store", an index naming them under three names.
  const std::string sound = "an ogg file", icon = "a png file";
  // The server path repeats the layout that planning derives from the base "/store": the first two
  // digits of the hash, then the whole hash.
  server_.on("/store/" + sha1_hex(sound).substr(0, 2) + "/" + sha1_hex(sound),
             ScriptedResponse::ok(sound, "application/octet-stream"));
  server_.on("/store/" + sha1_hex(icon).substr(0, 2) + "/" + sha1_hex(icon),
             ScriptedResponse::ok(icon, "application/octet-stream"));
  // The sizes must match the bytes served, 11 for "an ogg file" and 10 for "a png file". The icon
  // is listed under two names, so it is planned only once.
  const std::string index = R"({"objects":{"sounds/a.ogg":{"hash":")" + sha1_hex(sound) +
                            R"(","size":11},)"
                            R"("icons/b.png":{"hash":")" +
                            sha1_hex(icon) +
                            R"(","size":10},)"
                            R"("icons/b-again.png":{"hash":")" +
                            sha1_hex(icon) + R"(","size":10}}})";
  const std::string jar = "client jar bytes";
  server_.on("/index.json", ScriptedResponse::ok(index));
  server_.on("/client.jar", ScriptedResponse::ok(jar, "application/java-archive"));

  VersionMetadata version;
  version.id = "1.21.1";
  version.downloads.client = DownloadInfo{sha1_hex(jar), jar.size(), server_.url("/client.jar")};
  // Digest and size are taken from the very text that the server sends, so changing the index
  // above needs no change here.
  version.asset_index =
      AssetIndex{"17", sha1_hex(index), index.size(), {}, server_.url("/index.json")};

  const DownloadContext context{client_, runtime_.executor(), runtime_.blocking_executor()};
  auto progress = std::make_shared<DownloadProgress>();
  auto files = plan_version_downloads(version, dir_, OperatingSystem::Windows);
  ASSERT_TRUE(files) << asset_error_text(files.error());
  // Announcing adds the set to the progress total, and this is done before the set runs.
  announce_download_set(*progress, *files);
  auto first = runtime_.block_on(run_download_set(*files, context, {}, progress));
  ASSERT_TRUE(first) << asset_error_text(first.error());
  EXPECT_EQ(*first, (DownloadSetSummary{2, 0}));

  // The object list exists only in the file that the first set downloaded, so this step cannot be
  // moved ahead of that run.
  auto read_index = read(dir_ / "assets" / "indexes" / "17.json", kAssetIndexSizeLimit);
  ASSERT_TRUE(read_index) << asset_error_text(read_index.error());
  auto objects = plan_asset_downloads(read_index->objects, dir_ / "assets",
                                      Url::parse(server_.url("/store")).value());
  ASSERT_TRUE(objects) << asset_error_text(objects.error());
  // The same progress object serves both sets, so its total and its done count carry on from the
  // first.
  announce_download_set(*progress, *objects);
  auto second = runtime_.block_on(run_download_set(*objects, context, {}, progress));
  ASSERT_TRUE(second) << asset_error_text(second.error());
  EXPECT_EQ(*second, (DownloadSetSummary{2, 0}));
  // The client jar and the index are counted together with both objects, and the icon's bytes
  // count once despite its two names.
  EXPECT_EQ(progress->done.load(), jar.size() + index.size() + sound.size() + icon.size());
  EXPECT_EQ(progress->done.load(), progress->total.load());
  EXPECT_TRUE(
      fs::exists(dir_ / "assets" / "objects" / sha1_hex(icon).substr(0, 2) / sha1_hex(icon)));
  EXPECT_TRUE(fs::exists(dir_ / "versions" / "1.21.1" / "1.21.1.jar"));
}

}  // namespace
}  // namespace launcher_core
