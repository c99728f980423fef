// NeoForge installer records, library keys and the runtime marker file.

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "core/errors/text.hpp"
#include "core/minecraft/neoforge/metadata.hpp"
#include "core/minecraft/neoforge/runtime_marker.hpp"
#include "core/tests/path_without_unicode.hpp"

namespace launcher_core {
namespace {

// Folds a parse result into one string, "ok" or the error message, so a single table column can
// state success and failure alike. The parsed value is dropped; a test that needs it calls the
// parser directly.
template <class T>
std::string outcome(const json::JsonResult<T>& result) {
  return result ? "ok" : result.error().message();
}

// The shape NeoForge publishes: comments, unused keys, server-only processors, outputs maps,
// `{DATA}`, `[maven]` and `'literal'` argument forms.
constexpr std::string_view kInstallProfile = R"({
  "_comment": ["Please do not automate the download and installation of Forge."],
  "spec": 1,
  "profile": "NeoForge",
  "version": "neoforge-21.1.77",
  "icon": "data:image/png;base64,AAAA",
  "minecraft": "1.21.1",
  "json": "/version.json",
  "logo": "/big_logo.png",
  "welcome": "Welcome to the simple NeoForge installer.",
  "mirrorList": "https://example.invalid/mirrors.json",
  "hideExtract": true,
  "data": {
    "MOJMAPS": {"client": "[net.minecraft:client:1.21.1-20240808.144430:mappings@txt]", "server": "[net.minecraft:server:1.21.1-20240808.144430:mappings@txt]"},
    "BINPATCH": {"client": "/data/client.lzma", "server": "/data/server.lzma"},
    "MC_VERSION": {"client": "'1.21.1'", "server": "'1.21.1'"}
  },
  "processors": [
    {"sides": ["server"], "jar": "net.neoforged.installertools:installertools:2.1.2", "classpath": ["a:b:1"], "args": ["--task", "EXTRACT_FILES"]},
    {"jar": "net.neoforged.installertools:installertools:2.1.2", "classpath": [], "args": ["--task", "DOWNLOAD_MOJMAPS", "--version", "{MC_VERSION}", "--side", "{SIDE}", "--output", "{MOJMAPS}"]},
    {"sides": ["client"], "jar": "net.neoforged:neoform:1.21.1-20240808.144430@zip", "args": ["--input", "{MINECRAFT_JAR}"], "outputs": {"{PATCHED}": "{PATCHED_SHA}"}}
  ],
  "libraries": [
    {"name": "net.neoforged:neoforge:21.1.77:universal", "downloads": {"artifact": {"sha1": "e0", "size": 1, "url": "", "path": "net/neoforged/neoforge/21.1.77/neoforge-21.1.77-universal.jar"}}}
  ],
  "serverJarPath": "{LIBRARY_DIR}/net/minecraft/server/{MINECRAFT_VERSION}/server-{MINECRAFT_VERSION}.jar"
})";

TEST(InstallProfileRecord, ReadsThePublishedShape) {
  // The ASSERT below must stop the test on failure, since the later lines dereference the result.
  auto profile = parse_install_profile(kInstallProfile);
  ASSERT_TRUE(profile) << profile.error().message();
  EXPECT_EQ(profile->spec, 1u);
  EXPECT_EQ(profile->version, "neoforge-21.1.77");
  EXPECT_EQ(profile->json, "/version.json");
  // The map is walked in key order, not document order: MOJMAPS comes first in the text but last
  // here.
  std::vector<std::string> keys;
  for (const auto& [key, value] : profile->data) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"BINPATCH", "MC_VERSION", "MOJMAPS"}));
  // The single quotes survive parsing. They mark a literal and are interpreted when the processors
  // are planned, so stripping them here would lose the form of the value.
  EXPECT_EQ(profile->data.at("MC_VERSION").client, "'1.21.1'");
  ASSERT_EQ(profile->processors.size(), 3u);
  // An absent `sides` or `classpath` is read as an empty list instead of an error. The second
  // processor has no `sides` and the third no `classpath`.
  EXPECT_EQ(profile->processors[0].sides, std::vector<std::string>{"server"});
  EXPECT_TRUE(profile->processors[1].sides.empty());
  EXPECT_TRUE(profile->processors[2].classpath.empty());
  ASSERT_EQ(profile->libraries.size(), 1u);
  // The empty URL is kept as it was published and does not fail the parse.
  EXPECT_EQ(profile->libraries[0].downloads->artifact->url, "");
}

// Pins which fields may be left out, and the exact text and column of each refusal. With several
// required fields absent, the first in field order is named: the second row lacks both `version`
// and `minecraft` and reports `version`. A missing field is reported at the closing brace, so that
// 22-character document gives column 22.
TEST(InstallProfileRecord, PresenceRules) {
  // Records may also be arrays, read by position. In a processor, position 0 (`sides`) may be
  // absent but position 1 (`jar`) may not, so `[]` and `[["client"]]` both stop with length 1,
  // while `[[],"j"]` passes with the last two fields defaulted. 4294967296 is 2^32, one more than
  // a u32 holds.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"spec":1,"version":"v","minecraft":"m","json":"/j"})", "ok"},
      {R"({"spec":1,"json":"/j"})", "missing field `version` at line 1 column 22"},
      {R"({"spec":4294967296,"version":"v","minecraft":"m","json":"/j"})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
      {R"({"spec":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 11"},
      {R"({"spec":1,"version":"v","minecraft":"m","json":"/j","data":[]})",
       "invalid type: sequence, expected a map at line 1 column 59"},
      {R"({"spec":1,"version":"v","minecraft":"m","json":"/j","data":{"K":null}})",
       "invalid type: null, expected struct NeoForgeSidedValue at line 1 column 68"},
      {R"({"spec":1,"version":"v","minecraft":"m","json":"/j","data":{"K":{}}})",
       "missing field `client` at line 1 column 66"},
      {R"({"spec":1,"version":"v","minecraft":"m","json":"/j","processors":null})",
       "invalid type: null, expected a sequence at line 1 column 69"},
      {R"({"spec":1,"version":"v","minecraft":"m","json":"/j","processors":[[]]})",
       "invalid length 1, expected struct NeoForgeProcessor with 4 elements at line 1 column 68"},
      {R"({"spec":1,"version":"v","minecraft":"m","json":"/j","processors":[[["client"]]]})",
       "invalid length 1, expected struct NeoForgeProcessor with 4 elements at line 1 column 78"},
      {R"({"spec":1,"version":"v","minecraft":"m","json":"/j","processors":[{"sides":[]}]})",
       "missing field `jar` at line 1 column 78"},
      {R"({"spec":1,"version":"v","minecraft":"m","json":"/j","processors":[[[],"j"]]})", "ok"},
      {R"({"spec":1,"version":"v","minecraft":"m","json":"/j","libraries":[{}]})",
       "missing field `name` at line 1 column 67"},
      {R"([1,"v","m"])",
       "invalid length 3, expected struct NeoForgeInstallProfile with 7 elements at line 1 "
       "column 11"},
  };
  for (const auto& [document, expected] : cases) {
    EXPECT_EQ(outcome(parse_install_profile(document)), expected) << document;
  }
  // Three lenient rules in one document: `Data` is an unknown key because names are
  // case-sensitive, so its wrong type does not matter; `B` is given in array form; and `K` appears
  // twice.
  auto repeated = parse_install_profile(
      R"({"spec":1,"version":"v","minecraft":"m","json":"/j","Data":5,"data":{"K":{"client":"a"},"B":["x"],"K":{"client":"b"}}})");
  ASSERT_TRUE(repeated) << repeated.error().message();
  // B sorts ahead of K although K is read first.
  EXPECT_EQ(repeated->data.begin()->first, "B");
  // A one-element array fills `client` and leaves `server` empty.
  EXPECT_EQ(repeated->data.at("B"), (NeoForgeSidedValue{"x", ""}));
  // For a repeated map key the last value wins, so "b" replaces "a".
  EXPECT_EQ(repeated->data.at("K").client, "b");
}

// Leaving `arguments` out gives empty lists, but writing it as null is an error. `type` is
// optional in the stricter sense: both absence and null are accepted.
TEST(NeoForgeVersionRecord, ArgumentsAreARequiredShapeButMayBeAbsent) {
  auto minimal = parse_neoforge_version_metadata(R"({"id":"i","mainClass":"M","inheritsFrom":"1"})");
  ASSERT_TRUE(minimal);
  EXPECT_TRUE(minimal->arguments.jvm.empty() && minimal->arguments.game.empty());
  EXPECT_TRUE(minimal->libraries.empty());
  EXPECT_FALSE(minimal->type);
  // In array form the first three positions are required and the other three may be missing, so
  // `["i","M","1"]` passes and `["i","M"]` fails with length 2. The spelling `MainClass` does not
  // count as `mainClass`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":"i","mainClass":"M","inheritsFrom":"1","arguments":null})",
       "invalid type: null, expected struct MinecraftArguments at line 1 column 61"},
      {R"({"id":"i","mainClass":"M","inheritsFrom":"1","type":null})", "ok"},
      {R"(["i","M","1"])", "ok"},
      {R"(["i","M"])",
       "invalid length 2, expected struct NeoForgeVersionMetadata with 6 elements at line 1 column "
       "9"},
      {R"({"id":"i","MainClass":"M","inheritsFrom":"1"})",
       "missing field `mainClass` at line 1 column 45"},
      {R"({"id":"i","mainClass":"M","inheritsFrom":"1","arguments":{"game":["--fml.neoForgeVersion","21.1.77"],"jvm":["-Dx=${library_directory}"]},"libraries":[{"name":"g:a:1"}]})",
       "ok"},
  };
  for (const auto& [document, expected] : cases) {
    EXPECT_EQ(outcome(parse_neoforge_version_metadata(document)), expected) << document;
  }
}

// The key is the first two colon-separated parts, so version and classifier do not affect it.
// Anything from `@` on is left out before the split: `g@x:a:1` shrinks to `g`, which has no colon
// and therefore no key. Empty parts are accepted as long as the colon is there.
TEST(LibraryKeys, MavenCoordinateKeys) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"g:a:1:natives-windows@zip", "g:a"},
      {"g:a", "g:a"},
      {"g:", "g:"},
      {"g::1", "g:"},
      {":a:1", ":a"},
      {"g", std::nullopt},
      {"g@x:a:1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(parse_maven_coordinate(name), key) << name;
}

// A vanilla library is dropped when its group and artifact match a loader key, whatever its
// version, classifier or extension. The match is case-sensitive, and a name that yields no key is
// kept because it cannot collide.
TEST(LibraryKeys, VanillaLibrariesGiveWayToLoaderKeys) {
  const std::unordered_set<std::string> loader{"g:a"};
  // Just the name is filled in; the decision rests on it and the loader set.
  const auto keep = [&](std::string name) {
    return keep_vanilla_library(loader, Library{std::move(name), {}, {}, {}, {}});
  };
  EXPECT_FALSE(keep("g:a:1"));
  EXPECT_FALSE(keep("g:a:1:natives-windows"));
  EXPECT_FALSE(keep("g:a@zip"));
  EXPECT_TRUE(keep("G:a:1"));
  EXPECT_TRUE(keep("g:A:1"));
  EXPECT_TRUE(keep("g:b:1"));
  EXPECT_TRUE(keep("nokey"));
  // With no loader keys, even the name refused above is kept.
  EXPECT_TRUE(keep_vanilla_library({}, Library{"g:a:1", {}, {}, {}, {}}));
}

// Fixes the written bytes: field order, two-space indentation and no newline after the last brace.
// A change to any of them alters marker files on disk.
TEST(RuntimeMarkerRecord, WrittenExactlyAndReadBack) {
  RuntimeMarker marker;
  marker.schema = 1;
  marker.generated.push_back(GeneratedRecord{});
  EXPECT_EQ(*serialize_runtime_marker(marker),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"minecraftVersion\": \"\",\n"
            "  \"loaderVersion\": \"\",\n"
            "  \"installerSha1\": \"\",\n"
            "  \"installerSize\": 0,\n"
            "  \"versionJsonSha1\": \"\",\n"
            "  \"generated\": [\n"
            "    {\n"
            "      \"path\": \"\",\n"
            "      \"size\": 0,\n"
            "      \"sha1\": \"\"\n"
            "    }\n"
            "  ]\n"
            "}");

  // Holds the values most likely to be damaged on a round trip: the largest 64-bit size, 2^64 - 1,
  // and a path with backslashes and a two-byte UTF-8 letter.
  RuntimeMarker full{1,       "1.21.1", "21.1.77", "ab", 18446744073709551615ull,
                     "cd", {{"C:\\games\\libraries\\\xd0\x96.jar", 5, "ef"}}};
  const std::string text = *serialize_runtime_marker(full);
  // The search text is a raw string, so each separator must appear as two backslashes in the JSON,
  // while the path itself holds one.
  EXPECT_NE(text.find(R"("path": "C:\\games\\libraries\\)"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(*parse_runtime_marker(text), full);

  // An empty list stays on one line as `[]`, unlike the filled list above, and reads back as an
  // empty list.
  RuntimeMarker empty_list{1, "m", "l", "s", 1, "v", {}};
  const std::string empty_text = *serialize_runtime_marker(empty_list);
  EXPECT_NE(empty_text.find("\"generated\": []\n}"), std::string::npos);
  EXPECT_EQ(*parse_runtime_marker(empty_text), empty_list);
}

// The marker is read more strictly than the installer profile: a left-out field is refused, even
// the list at the end, and a repeated field is an error instead of the last one winning.
TEST(RuntimeMarkerRecord, Reading) {
  // In the last row the leading `n` is taken as the start of `null`, so the error falls on the `o`
  // at column 2. The row with -1 shows that sizes are unsigned.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([1,"m","l","s",1,"v",[["p",1,"h"]]])", "ok"},
      {R"([1,"m","l","s",1,"v"])",
       "invalid length 6, expected struct RuntimeMarker with 7 elements at line 1 column 21"},
      {R"({"schema":1,"minecraftVersion":"m","loaderVersion":"l","installerSha1":"s","installerSize":1,"generated":[]})",
       "missing field `versionJsonSha1` at line 1 column 108"},
      {R"([1,"m","l","s",-1,"v",[]])",
       "invalid value: integer `-1`, expected u64 at line 1 column 17"},
      {R"([1,"m","l","s",1,"v",[[5,1,"h"]]])",
       "invalid type: integer `5`, expected path string at line 1 column 24"},
      {R"({"schema":1,"schema":1})", "duplicate field `schema` at line 1 column 20"},
      {"not json", "expected ident at line 1 column 2"},
  };
  for (const auto& [document, expected] : cases) {
    EXPECT_EQ(outcome(parse_runtime_marker(document)), expected) << document;
  }
}

// JSON text must be Unicode, so a path that cannot be expressed in it makes the whole write fail.
// The other fields are ordinary, which leaves the path as the sole cause.
TEST(RuntimeMarkerRecord, PathWithoutUnicodeFormCannotBeWritten) {
  RuntimeMarker marker{
      1, "m", "l", "s", 1, "v", {{testing::path_without_unicode_form("/games/", ".jar"), 1, "h"}}};
  auto text = serialize_runtime_marker(marker);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace launcher_core
