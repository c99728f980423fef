// Version metadata, asset index, launch arguments and rules, and their evaluation, against the
// published version files and small documents.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/minecraft/arguments.hpp"
#include "core/minecraft/asset_index.hpp"
#include "core/minecraft/rules.hpp"
#include "core/minecraft/version_metadata.hpp"
#include "core/tests/test_files.hpp"

namespace launcher_core {
namespace {

// Turns a parse result into one string, so a table row can expect either "ok" or an exact error
// message.
template <class T>
std::string outcome(const json::JsonResult<T>& result) {
  return result ? "ok" : result.error().message();
}

// Names of the libraries whose rules pass on the given system with no feature set. They keep file
// order and repeats, so the size can be compared with the full library count.
std::vector<std::string> allowed_libraries(const VersionMetadata& version, OperatingSystem os) {
  std::vector<std::string> names;
  const RuleContext context{{}, os};
  for (const auto& library : version.libraries) {
    if (evaluate_rules(library.rules, context)) names.push_back(library.name);
  }
  return names;
}

// Matches a whole element, not a part of one, so a library must be named with its version and
// classifier.
bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The counts belong to this exact fixture: replacing the file with another version means working
// them out again.
TEST(VersionMetadataRecord, ReadsModernVersionFile) {
  auto version = parse_version_metadata(testing::real_fixture("minecraft-1.21.1.json"));
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(version->main_class, "net.minecraft.client.main.Main");
  ASSERT_TRUE(version->java_version);
  EXPECT_EQ(version->java_version->major_version, 21u);
  ASSERT_TRUE(version->asset_index);
  EXPECT_EQ(version->asset_index->id, "17");
  ASSERT_TRUE(version->downloads.client);
  EXPECT_TRUE(version->downloads.client->url);
  // All libraries of the file, before rules are looked at; the 70 for Windows and 56 for Linux
  // below are overlapping subsets of these 97.
  EXPECT_EQ(version->libraries.size(), 97u);
  ASSERT_TRUE(version->arguments);
  EXPECT_EQ(version->arguments->game.size(), 28u);
  EXPECT_EQ(version->arguments->jvm.size(), 11u);
  // Six of the 28 game entries are conditional, which leaves 22 plain ones. That is the size
  // expected further down when no feature is set.
  EXPECT_EQ(std::count_if(version->arguments->game.begin(), version->arguments->game.end(),
                          [](const Argument& a) { return !a.is_plain(); }),
            6);
  // The modern file has structured arguments and no single argument string; the legacy test
  // expects the reverse.
  EXPECT_FALSE(version->minecraft_arguments);

  // Natives are plain libraries chosen by their rules.
  const auto windows = allowed_libraries(*version, OperatingSystem::Windows);
  const auto linux = allowed_libraries(*version, OperatingSystem::Linux);
  EXPECT_EQ(windows.size(), 70u);
  EXPECT_EQ(linux.size(), 56u);
  EXPECT_TRUE(contains(windows, "org.lwjgl:lwjgl:3.3.3:natives-windows"));
  EXPECT_FALSE(contains(windows, "org.lwjgl:lwjgl:3.3.3:natives-linux"));
  EXPECT_TRUE(contains(linux, "org.lwjgl:lwjgl:3.3.3:natives-linux"));
  EXPECT_FALSE(contains(linux, "org.lwjgl:lwjgl:3.3.3:natives-macos"));

  // Arguments conditioned on the system; the one on an architecture never applies.
  const auto jvm_windows = expand_arguments(version->arguments->jvm, {{}, OperatingSystem::Windows});
  const auto jvm_linux = expand_arguments(version->arguments->jvm, {{}, OperatingSystem::Linux});
  // The heap dump option heads the list on Windows only. On Linux its rule fails and the next
  // entry moves to the front, which explains 9 strings against 8.
  EXPECT_EQ(jvm_windows.front(),
            "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump");
  EXPECT_EQ(jvm_windows.size(), 9u);
  // Placeholders come out of the expansion untouched; it picks arguments by rule and does not fill
  // in values.
  EXPECT_EQ(jvm_linux.front(), "-Djava.library.path=${natives_directory}");
  EXPECT_EQ(jvm_linux.size(), 8u);
  EXPECT_FALSE(contains(jvm_windows, "-Xss1M"));
  EXPECT_FALSE(contains(jvm_linux, "-XstartOnFirstThread"));

  // Features: quick-play multiplayer only when the context names it true.
  const auto game = expand_arguments(version->arguments->game, {{}, OperatingSystem::Windows});
  // Equal to the number of plain entries, so none of the six conditional ones got in.
  EXPECT_EQ(game.size(), 22u);
  const auto quick_play = expand_arguments(
      version->arguments->game, {{{"is_quick_play_multiplayer", true}}, OperatingSystem::Windows});
  EXPECT_TRUE(contains(quick_play, "--quickPlayMultiplayer"));
  EXPECT_FALSE(contains(game, "--quickPlayMultiplayer"));
}

// An older file: one argument string instead of lists, and natives named through a map of system
// to classifier instead of separate libraries.
TEST(VersionMetadataRecord, ReadsLegacyVersionFile) {
  auto version = parse_version_metadata(testing::real_fixture("minecraft-1.12.2.json"));
  ASSERT_TRUE(version) << version.error().message();
  ASSERT_TRUE(version->minecraft_arguments);
  EXPECT_FALSE(version->arguments);
  EXPECT_EQ(version->libraries.size(), 39u);
  // A library without a natives map reads as one with an empty map, so emptiness tells the two
  // kinds apart.
  EXPECT_EQ(std::count_if(version->libraries.begin(), version->libraries.end(),
                          [](const Library& l) { return !l.natives.empty(); }),
            5);
  EXPECT_EQ(version->java_version->component, "jre-legacy");

  const auto platform = std::find_if(
      version->libraries.begin(), version->libraries.end(), [](const Library& l) {
        return l.name == "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209";
      });
  // The checks below dereference the iterator, so the test has to stop here if the library was not
  // found.
  ASSERT_NE(platform, version->libraries.end());
  EXPECT_EQ(platform->natives.at("windows"), "natives-windows");
  ASSERT_TRUE(platform->downloads);
  EXPECT_TRUE(platform->downloads->classifiers.contains("natives-windows"));
  ASSERT_TRUE(platform->extract);
  EXPECT_EQ(platform->extract->exclude, std::vector<std::string>{"META-INF/"});
  // allow, then disallow on osx.
  EXPECT_TRUE(evaluate_rules(platform->rules, {{}, OperatingSystem::Windows}));
  // On Windows the second rule does not apply and the first one's allow stands. On osx both apply
  // and the later disallow wins.
  EXPECT_FALSE(evaluate_rules(platform->rules, {{}, OperatingSystem::Osx}));

  const auto windows = allowed_libraries(*version, OperatingSystem::Windows);
  // These libraries are in rules for other systems, so the filter has to drop them from the
  // Windows list.
  EXPECT_FALSE(contains(windows, "org.lwjgl.lwjgl:lwjgl-platform:2.9.2-nightly-20140822"));
  EXPECT_FALSE(contains(windows, "ca.weblite:java-objc-bridge:1.0.0"));
}

TEST(VersionMetadataRecord, AbsentAndNullFields) {
  // The three fields given here are the required ones; what else the record holds falls back to
  // empty or absent.
  auto minimal = parse_version_metadata(R"({"id":"x","mainClass":"M","assets":"a"})");
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->asset_index);
  EXPECT_TRUE(minimal->libraries.empty());
  EXPECT_FALSE(minimal->downloads.client);
  EXPECT_FALSE(minimal->arguments || minimal->minecraft_arguments || minimal->java_version ||
               minimal->type);
  // A record may also be an array with its fields by position. The required three come first, so
  // the later positions can be left out.
  auto array = parse_version_metadata(R"(["x","M","a"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->id, "x");

  // Each row gives a document and its outcome. The column is where the parser stood when it gave
  // up: {"assets":"a"} is 14 characters long, and a missing field is known only at the closing
  // brace, so column 14. Null is accepted for optional records such as assetIndex but refused for
  // downloads and libraries, which may be absent but not null. Key names are case-sensitive, so
  // MainClass does not count as mainClass. The integer 4294967296 is one above the largest u32.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"assets":"a"})", "missing field `id` at line 1 column 14"},
      {R"({"id":"x","MainClass":"M","assets":"a"})", "missing field `mainClass` at line 1 column 39"},
      {R"({"id":"x","mainClass":"M","assets":"a","downloads":null})",
       "invalid type: null, expected struct VersionDownloads at line 1 column 55"},
      {R"({"id":"x","mainClass":"M","assets":"a","downloads":{},"assetIndex":null,"arguments":null,"javaVersion":null})",
       "ok"},
      {R"({"id":"x","mainClass":"M","assets":"a","libraries":null})",
       "invalid type: null, expected a sequence at line 1 column 55"},
      {R"({"id":"x","mainClass":"M","assets":"a","libraries":[null]})",
       "invalid type: null, expected struct Library at line 1 column 56"},
      {R"(["x","M"])",
       "invalid length 2, expected struct VersionMetadata with 10 elements at line 1 column 9"},
      {R"(["x","M","a",null,[],{},null,null,[null,21],null])", "ok"},
      {R"(["x","M","a",null,[],{},null,null,[],null])",
       "invalid length 1, expected struct JavaVersionRequirement with 2 elements at line 1 column "
       "36"},
      {R"(["x","M","a",null,[],{},null,null,{"majorVersion":4294967296},null])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 60"},
      {R"(["x","M","a",{"id":"1","size":1.5}])",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 33"},
      {R"(["x","M","a",null,[{"name":"n","downloads":{"artifact":{"path":"p","size":-1}}}]])",
       "invalid value: integer `-1`, expected u64 at line 1 column 76"},
      {R"(["x","M","a",null,[{"downloads":{}}]])", "missing field `name` at line 1 column 35"},
  };
  for (const auto& [document, expected] : cases) {
    // The document is printed on a mismatch, since the rows have no names of their own.
    EXPECT_EQ(outcome(parse_version_metadata(document)), expected) << document;
  }
}

// A repeated key inside a map is no error, unlike a repeated record field, which is refused as a
// duplicate.
TEST(VersionMetadataRecord, OrderedMapsKeepTheLaterValueInByteOrder) {
  auto version = parse_version_metadata(R"({"id":"x","mainClass":"M","assets":"a","libraries":[
    {"name":"n","natives":{"windows":"a","linux":"b","windows":"c"},
     "downloads":{"classifiers":{"z":{"path":"z"},"B":{"path":"B"},"a":{"path":"a"}}}},
    {"name":"m","downloads":{}}]})");
  ASSERT_TRUE(version) << version.error().message();
  const Library& library = version->libraries[0];
  // "windows" is given twice, first "a" and then "c"; the later value stays.
  EXPECT_EQ(library.natives,
            (std::map<std::string, std::string>{{"linux", "b"}, {"windows", "c"}}));
  std::vector<std::string> keys;
  for (const auto& [key, artifact] : library.downloads->classifiers) keys.push_back(key);
  // Order goes by byte value, not by alphabet: capital B is 0x42 and comes before a, 0x61. The
  // file had z first.
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "z"}));
  // An empty object is a present record with absent fields.
  ASSERT_TRUE(version->libraries[1].downloads);
  EXPECT_FALSE(version->libraries[1].downloads->artifact);
  EXPECT_FALSE(version->libraries[0].extract);
}

// An argument is either a plain string or an object with rules and a value, where the value may be
// a list.
TEST(ArgumentsRecord, PlainAndConditionalForms) {
  auto arguments = json::parse<MinecraftArguments>(R"({"jvm":["-a",{"rules":[],"value":"-b","x":1},
    {"rules":[{"action":"allow","features":{"f":true,"f":false}}],"value":[]}]})");
  ASSERT_TRUE(arguments) << arguments.error().message();
  ASSERT_EQ(arguments->jvm.size(), 3u);
  EXPECT_EQ(*arguments->jvm[0].plain(), "-a");
  EXPECT_TRUE(arguments->jvm[1].conditional()->rules.empty());
  // Feature names form a map, so the second "f" replaces the first and the rule now asks for
  // false.
  EXPECT_EQ(arguments->jvm[2].conditional()->rules[0].features.at("f"), false);
  // Empty rules let "-b" through, and its unknown key "x" is ignored. The third argument has an
  // empty value list, so it adds no string whatever its rule says.
  EXPECT_EQ(expand_arguments(arguments->jvm, {}), (std::vector<std::string>{"-a", "-b"}));
  EXPECT_TRUE(arguments->game.empty());

  // Both shapes of an empty record are valid, and both lists then come out empty.
  for (const char* empty : {"{}", "[]"}) {
    auto none = json::parse<MinecraftArguments>(empty);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->jvm.empty() && none->game.empty());
  }
  EXPECT_EQ(outcome(json::parse<MinecraftArguments>(R"({"jvm":null})")),
            "invalid type: null, expected a sequence at line 1 column 11");
  // jvm is a record field, so naming it twice fails. Column 15 is the end of the second key,
  // before its value is read.
  EXPECT_EQ(outcome(json::parse<MinecraftArguments>(R"({"jvm":[],"jvm":[]})")),
            "duplicate field `jvm` at line 1 column 15");
}

// An error inside a rule reaches the caller of the library parse with its own text and position.
// For the missing action, column 42 is the closing brace of the rule, not of the library.
TEST(RuleRecord, LibraryRulesKeepTheirOwnMessages) {
  // In array form a rule needs at least its action: ["disallow"] passes while [] has length 0 and
  // fails. A null os counts as absent, but null features are refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"name":"n","rules":[{"os":{"name":"osx"}}]})", "missing field `action` at line 1 column 42"},
      {R"({"name":"n","rules":[[]]})",
       "invalid length 0, expected struct Rule with 3 elements at line 1 column 23"},
      {R"({"name":"n","rules":[{"action":"allow","features":null}]})",
       "invalid type: null, expected a map at line 1 column 54"},
      {R"({"name":"n","rules":[{"action":"allow","features":{"f":1}}]})",
       "invalid type: integer `1`, expected a boolean at line 1 column 56"},
      {R"({"name":"n","rules":[{"action":"allow","os":{"name":"a","name":"b"}}]})",
       "duplicate field `name` at line 1 column 62"},
      {R"({"name":"n","rules":[["disallow"],{"action":"allow","os":null},{"action":"allow","os":{}}]})",
       "ok"},
  };
  for (const auto& [document, expected] : cases) {
    EXPECT_EQ(outcome(json::parse<Library>(document)), expected) << document;
  }
}

// With no rules the answer is allowed. Otherwise it starts as denied, and a rule that applies
// replaces the answer so far, so order matters.
TEST(EvaluateRules, LastApplyingRuleDecides) {
  // Without further arguments the rule has no condition and applies in any context.
  const auto rule = [](RuleAction action, std::optional<RuleOs> os = std::nullopt,
                       std::map<std::string, bool> features = {}) {
    return Rule{action, std::move(os), std::move(features)};
  };
  // Fills in the name alone, leaving the other two conditions absent.
  const auto os_named = [](std::string name) { return RuleOs{std::move(name), {}, {}}; };
  const auto allow = RuleAction::Allow;
  const auto disallow = RuleAction::Disallow;
  const RuleContext windows{{}, OperatingSystem::Windows};
  const RuleContext quick_play{{{"is_quick_play_multiplayer", true}}, OperatingSystem::Windows};
  const RuleContext linux{{}, OperatingSystem::Linux};

  struct Case {
    std::vector<Rule> rules;
    RuleContext context;
    bool expected;
  };
  // The same two rules give different answers by order: allow then disallow on windows ends
  // denied, the reverse ends allowed. Setting the second or third field of RuleOs keeps a rule
  // from applying even on Windows, while an empty RuleOs matches. System names compare by case. A
  // feature the context does not name counts as false, so a rule asking for false applies and one
  // asking for true does not.
  const std::vector<Case> cases = {
      {{}, windows, true},
      {{rule(allow)}, windows, true},
      {{rule(disallow)}, windows, false},
      {{rule(allow), rule(disallow, os_named("osx"))}, windows, true},
      {{rule(allow, os_named("osx"))}, windows, false},
      {{rule(allow), rule(disallow, os_named("windows"))}, windows, false},
      {{rule(disallow, os_named("windows")), rule(allow)}, windows, true},
      {{rule(allow, RuleOs{"windows", {}, "^10\\."})}, windows, false},
      {{rule(allow, RuleOs{{}, "x86", {}})}, windows, false},
      {{rule(allow, RuleOs{})}, windows, true},
      {{rule(allow, os_named("Windows"))}, windows, false},
      {{rule(allow, {}, {{"is_quick_play_multiplayer", true}})}, windows, false},
      {{rule(allow, {}, {{"is_quick_play_multiplayer", true}})}, quick_play, true},
      {{rule(allow, {}, {{"is_quick_play_multiplayer", true}})},
       RuleContext{{{"is_quick_play_multiplayer", false}}, OperatingSystem::Windows}, false},
      {{rule(allow, {}, {{"unknown", false}})}, windows, true},
      {{rule(allow, {}, {{"unknown", true}})}, windows, false},
      {{rule(allow, os_named("linux"))}, linux, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index, counted from zero, is what ties a failure to its row.
    EXPECT_EQ(evaluate_rules(cases[i].rules, cases[i].context), cases[i].expected) << "case " << i;
  }
}

// Object entries go into a map by name, so order and repeats behave as in the library maps.
TEST(AssetIndexRecord, ObjectsByNameInByteOrder) {
  auto index = parse_asset_index_file(
      R"({"objects":{"b":{"hash":"2","size":2},"B":["1",1],"b":{"hash":"3","size":0}},"x":1})");
  ASSERT_TRUE(index) << index.error().message();
  // Three entries are listed but "b" comes twice, so two remain. The "B" entry uses the array
  // form, hash first and then size.
  ASSERT_EQ(index->objects.size(), 2u);
  EXPECT_EQ(index->objects.begin()->first, "B");
  EXPECT_EQ(index->objects.at("b"), (AssetObject{"3", 0}));
  // A missing objects field gives an empty index, not an error, and unknown fields are ignored.
  for (const char* empty : {"{}", R"({"map_to_resources":true})", R"({"objects":{}})", "[]"}) {
    auto none = parse_asset_index_file(empty);
    ASSERT_TRUE(none) << empty;
    EXPECT_TRUE(none->objects.empty());
  }
  // The repeated objects field is an error although a repeated name inside it is not. The hash is
  // taken as plain text: "not hex" parses, so a caller can't rely on its format. With both fields
  // missing, hash is the one reported.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"objects":null})", "invalid type: null, expected a map at line 1 column 15"},
      {R"({"objects":{"a":{"hash":"h"}}})", "missing field `size` at line 1 column 28"},
      {R"({"objects":{"a":{}}})", "missing field `hash` at line 1 column 18"},
      {R"({"objects":{"a":{"hash":"h","size":2.5}}})",
       "invalid type: floating point `2.5`, expected u64 at line 1 column 38"},
      {R"({"objects":{"a":null}})", "invalid type: null, expected struct AssetObject at line 1 column 20"},
      {R"({"objects":{"a":["h"]}})",
       "invalid length 1, expected struct AssetObject with 2 elements at line 1 column 21"},
      {R"({"objects":{},"objects":{}})", "duplicate field `objects` at line 1 column 23"},
      {R"({"objects":{"a":{"hash":"not hex","size":0}}})", "ok"},
  };
  for (const auto& [document, expected] : cases) {
    EXPECT_EQ(outcome(parse_asset_index_file(document)), expected) << document;
  }
}

}  // namespace
}  // namespace launcher_core
