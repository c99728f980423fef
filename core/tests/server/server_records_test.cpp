// The launcher server's records, "state.json", and Minecraft's version catalog.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/server/client_config.hpp"
#include "core/files/digest.hpp"
#include "core/minecraft/version_catalog_records.hpp"
#include "core/tests/test_files.hpp"

namespace launcher_core {
namespace {

// Reduces a parse result to one string so that a test can compare success and failure alike. The
// parsed value itself is not looked at: "ok" only says that reading succeeded. A failure gives the
// whole message, including its line and column, so these tests also pin down where the reader
// stops.
template <class T>
std::string outcome(json::JsonResult<T> result) {
  return result ? "ok" : result.error().message();
}

const std::string kClientConfig = R"({
  "version": "1.21.1", "loader": "neoforge", "loaderVersion": "21.1.77", "javaVersion": 21,
  "minMemory": 2048, "maxMemory": 8192, "jvmArgs": ["-XX:+UseG1GC"],
  "servers": [{"name": "Main", "address": "play.example.com", "motd": "hi"}],
  "modsHash": "abc", "modsURL": "HTTPS://Example.COM:443/mods.zip", "serverIP": " play.example.com ",
  "extra": {"nested": [1, {"x": null}]}
})";

TEST(ClientConfigRecord, ReadsEveryFieldAndSkipsUnknownKeys) {
  auto config = parse_client_config(kClientConfig);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->version, "1.21.1");
  EXPECT_EQ(config->loader_version, "21.1.77");
  EXPECT_EQ(config->java_version, 21u);
  EXPECT_EQ(config->max_memory, 8192u);
  EXPECT_EQ(config->jvm_args, std::vector<std::string>{"-XX:+UseG1GC"});
  EXPECT_EQ(config->servers, (std::vector<ClientServer>{{"Main", "play.example.com"}}));
  // The URL keeps its normalised form.
  EXPECT_EQ(config->mods_url.as_string(), "https://example.com/mods.zip");
  // The text is kept with its surrounding spaces, unlike the URL above, whose scheme and host are
  // lowercased and whose default port 443 is dropped.
  EXPECT_EQ(config->server_ip, " play.example.com ");

  // The same record may come as an array, with its 11 values in field order instead of under keys.
  // The two zeros are the memory limits and the last, empty string is the server IP. The ftp
  // scheme shows that reading does not restrict the URL to HTTP.
  auto array = parse_client_config(
      R"(["1.21.1","neoforge","21.1.77",21,0,0,[],[],"abc","ftp://example.com/m.zip",""])");
  ASSERT_TRUE(array) << array.error().message();
  EXPECT_EQ(array->mods_url.scheme(), "ftp");
}

TEST(ClientConfigRecord, RefusesMissingOrMistypedFields) {
  std::string without_jvm_args = kClientConfig;
  without_jvm_args.replace(without_jvm_args.find("\"jvmArgs\""), 9, "\"jvmArgz\"");
  EXPECT_EQ(outcome(parse_client_config(without_jvm_args)),
            "missing field `jvmArgs` at line 7 column 1");
  EXPECT_EQ(outcome(parse_client_config("{}")), "missing field `version` at line 1 column 2");
  EXPECT_EQ(outcome(parse_client_config(R"({"version":"1"})")),
            "missing field `loader` at line 1 column 15");
  EXPECT_EQ(outcome(parse_client_config("null")),
            "invalid type: null, expected struct ClientConfig at line 1 column 4");
  // A value of the wrong type fails as soon as it has been read, before missing fields are looked
  // for. Here the string "21" fills columns 17 to 20, so the error is at 20 although version is
  // absent too.
  EXPECT_EQ(outcome(parse_client_config(R"({"javaVersion": "21"})")),
            "invalid type: string \"21\", expected u32 at line 1 column 20");
  EXPECT_EQ(outcome(parse_client_config(R"({"servers": null})")),
            "invalid type: null, expected a sequence at line 1 column 16");
  EXPECT_EQ(outcome(parse_client_config(R"({"modsURL": "mods.zip"})")),
            "relative URL without a base: \"mods.zip\" at line 1 column 22");
  // Ten values are given and the URL is the last of them, so the count falls short at the closing
  // bracket, column 43.
  EXPECT_EQ(outcome(parse_client_config(R"(["1","n","2",21,0,0,[],[],"h","https://a/"])")),
            "invalid length 10, expected struct ClientConfig with 11 elements at line 1 column 43");
}

TEST(PackManifestRecord, IsClosed) {
  EXPECT_EQ(outcome(parse_pack_manifest(R"({"version":"1","minecraft_version":"1.21.1","files":[]})")),
            "ok");
  // Unlike the client config, the manifest refuses unknown keys. The error comes right after the
  // key, at column 7, before its value is read or missing fields are reported.
  EXPECT_EQ(outcome(parse_pack_manifest(R"({"name":"x"})")),
            "unknown field `name`, expected one of `version`, `minecraft_version`, `files` at line "
            "1 column 7");
  EXPECT_EQ(outcome(parse_pack_manifest(
                R"({"version":"1","minecraft_version":"m","files":[{"path":"a","mode":1}]})")),
            "unknown field `mode`, expected one of `path`, `sha256`, `size` at line 1 column 66");
  // File entries may be arrays too. The size is unsigned, so -1 is refused as a value out of range
  // and not as a wrong type.
  EXPECT_EQ(outcome(parse_pack_manifest(
                R"({"version":"1","minecraft_version":"m","files":[["a","b",-1]]})")),
            "invalid value: integer `-1`, expected u64 at line 1 column 59");
  auto manifest = parse_pack_manifest(
      R"({"version":"1","minecraft_version":"m","files":[{"path":"mods/a.jar","sha256":"ff","size":3}]})");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->files, (std::vector<ManifestFile>{{"mods/a.jar", "ff", 3}}));
}

TEST(LauncherStateRecord, ReadsAndWritesStateFile) {
  // An absent key, an explicit null and an empty array all mean that there is no hash, and unknown
  // keys are skipped. None of them is an error.
  for (const char* empty : {"{}", "[]", R"({"modsHash":null})", "[null]", R"({"note":[1]})"}) {
    auto state = parse_launcher_state(empty);
    ASSERT_TRUE(state) << empty;
    EXPECT_FALSE(state->mods_hash) << empty;
  }
  // A repeated key is refused even when both values agree. The second key ends at column 26, and
  // its value is never compared.
  EXPECT_EQ(outcome(parse_launcher_state(R"({"modsHash":"a","modsHash":"a"})")),
            "duplicate field `modsHash` at line 1 column 26");
  EXPECT_EQ(parse_launcher_state(R"({"modsHash":"a","note":1})")->mods_hash, "a");

  // The field is written as null instead of being left out, with two-space indentation and a final
  // newline.
  EXPECT_EQ(serialize_launcher_state({}), "{\n  \"modsHash\": null\n}\n");
  // The quote inside the hash forces an escape, so the round trip below covers escaping in both
  // directions.
  const LauncherLocalState state{"h\"1"};
  const std::string text = serialize_launcher_state(state);
  EXPECT_EQ(text, "{\n  \"modsHash\": \"h\\\"1\"\n}\n");
  EXPECT_EQ(*parse_launcher_state(text), state);
}

TEST(VersionCatalogRecord, ReadsThePublishedManifest) {
  const std::string document = testing::real_fixture("version_manifest_v2.json");
  auto catalog = parse_version_catalog(document);
  ASSERT_TRUE(catalog) << catalog.error().message();
  EXPECT_EQ(catalog->latest.release, "1.21.5");
  EXPECT_EQ(catalog->latest.snapshot, "25w15a");
  ASSERT_EQ(catalog->versions.size(), 809u);
  // The four counts below add up to 92 + 656 + 26 + 35 = 809, the size checked above, so no entry
  // in the fixture has another type.
  const auto count = [&](std::string_view type) {
    return std::count_if(catalog->versions.begin(), catalog->versions.end(),
                         [&](const auto& entry) { return entry.type == type; });
  };
  EXPECT_EQ(count("release"), 92);
  EXPECT_EQ(count("snapshot"), 656);
  EXPECT_EQ(count("old_beta"), 26);
  EXPECT_EQ(count("old_alpha"), 35);
  const auto entry = std::find_if(catalog->versions.begin(), catalog->versions.end(),
                                  [](const auto& e) { return e.id == "1.12.2"; });
  // This has to stop the test, because the next check dereferences the iterator.
  ASSERT_NE(entry, catalog->versions.end());
  // The catalog's digest is compared with one computed from the stored version file, so both
  // fixtures must be replaced together and the file must stay byte for byte the same.
  EXPECT_EQ(entry->sha1, sha1_hex(testing::real_fixture("minecraft-1.12.2.json")));
  EXPECT_TRUE(std::any_of(catalog->versions.begin(), catalog->versions.end(),
                          [](const auto& e) { return e.id == "1.14.2 Pre-Release 4"; }));
}

TEST(VersionCatalogRecord, OneBadEntryFailsTheCatalog) {
  EXPECT_EQ(outcome(parse_version_catalog(R"({"versions":[]})")),
            "missing field `latest` at line 1 column 15");
  // The position is that of the inner object's closing brace, column 25, because each object
  // checks its own fields when it ends.
  EXPECT_EQ(outcome(parse_version_catalog(R"({"latest":{"release":"x"},"versions":[]})")),
            "missing field `snapshot` at line 1 column 25");
  // One entry without a digest makes the whole catalog fail; it is not dropped from the list.
  // Column 84 is the end of that entry.
  EXPECT_EQ(outcome(parse_version_catalog(
                R"({"latest":{"release":"x","snapshot":"y"},"versions":[{"id":"a","type":"t","url":"u"}]})")),
            "missing field `sha1` at line 1 column 84");
  // The URL and digest are not judged while reading.
  EXPECT_EQ(outcome(parse_version_catalog(
                R"({"latest":["x","y"],"versions":[["a","new-channel","not a url","zz"]]})")),
            "ok");
}

}  // namespace
}  // namespace launcher_core
