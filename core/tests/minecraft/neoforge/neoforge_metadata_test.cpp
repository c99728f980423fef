// The NeoForge install profile and version metadata: reading them as NeoForge lays them out,
// their checks against the requested versions, the library table, Maven paths and the merge over
// Minecraft's version metadata.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/minecraft/neoforge/metadata.hpp"
#include "core/tests/test_files.hpp"

namespace launcher_core {
namespace {

// Checks the NeoForge metadata functions with no network or Java process. Two fixture documents
// are parsed into a profile and a version record, which the check functions then accept as they
// stand. Table tests take a fresh copy, change it in one place and compare the result, turned into
// one string by outcome(), with "ok" or an exact message. The same string comparison covers the
// library table, while the path and merge tests build their input by hand. Where a row breaks two
// things at once, the message it expects fixes which check comes first.
std::string neoforge_fixture_text(const std::string& name) {
  return testing::read_file(std::filesystem::path(LAUNCHER_TEST_FIXTURES_DIR) / "neoforge" / name);
}

// Parses the fixture anew on each call, so a caller may change its copy freely. The error message
// is streamed only when the expectation fails, so error() is never asked of a result that holds a
// value.
NeoForgeInstallProfile fixture_profile() {
  auto profile = parse_install_profile(neoforge_fixture_text("install_profile.json"));
  EXPECT_TRUE(profile) << profile.error().message();
  return *profile;
}

NeoForgeVersionMetadata fixture_version() {
  auto version = parse_neoforge_version_metadata(neoforge_fixture_text("version.json"));
  EXPECT_TRUE(version) << version.error().message();
  return *version;
}

// Folds a result into one comparable string and drops the value. Tables can then mix accepted and
// refused rows, and a row that passes by mistake prints "ok" against the message it expected.
template <class T>
std::string outcome(const std::expected<T, InstallProfileError>& result) {
  return result ? "ok" : result.error().message();
}

TEST(NeoForgeDocuments, ReadAsPublished) {
  const NeoForgeInstallProfile profile = fixture_profile();
  EXPECT_EQ(profile.spec, 1u);
  EXPECT_EQ(profile.version, "neoforge-21.1.77");
  EXPECT_EQ(profile.json, "/version.json");
  EXPECT_EQ(profile.data.at("BINPATCH").client, "/data/client.lzma");
  EXPECT_EQ(profile.data.at("BINPATCH").server, "/data/server.lzma");
  ASSERT_EQ(profile.processors.size(), 3u);
  // The first processor is restricted to the server and the second has no side list at all. Both
  // forms have to survive parsing, as an empty list is not the same as a list naming a side.
  EXPECT_EQ(profile.processors[0].sides, std::vector<std::string>{"server"});
  EXPECT_TRUE(profile.processors[1].sides.empty());
  EXPECT_EQ(profile.libraries.size(), 3u);

  const NeoForgeVersionMetadata version = fixture_version();
  EXPECT_EQ(version.inherits_from, "1.21.1");
  EXPECT_EQ(version.main_class, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  EXPECT_EQ(version.arguments.jvm.size(), 9u);
  EXPECT_EQ(version.arguments.game.size(), 10u);

  // The unchanged fixtures pass for 1.21.1 and 21.1.77. The failure tables below rely on this: a
  // refusal there comes from the row's own change or loader version.
  EXPECT_EQ(outcome(check_install_profile(profile, "1.21.1", "21.1.77")), "ok");
  EXPECT_EQ(outcome(check_neoforge_version_metadata(version, "1.21.1", "21.1.77")), "ok");
}

TEST(NeoForgeStem, LoaderVersionCharacters) {
  // Digits, letters, dots, "-", "+" and "_" are accepted and kept as written, so "a_b" gives
  // "neoforge-a_b". A refusal would show up as "refused" in the comparison.
  for (const std::string version : {"21.1.1", "21.1.1-beta", "1.20.1+fix", "a_b"}) {
    EXPECT_EQ(neoforge_file_stem(version).value_or("refused"), "neoforge-" + version);
  }
  // The stem becomes part of file names, so separators, a colon, spaces, non-ASCII letters, the
  // empty string and the two dot names are refused. The message repeats the version unchanged,
  // which for the empty one leaves it ending in a space.
  for (const std::string version : {"", ".", "..", "21 1", "21/1", "21\\1", "21:1", "é"}) {
    auto stem = neoforge_file_stem(version);
    ASSERT_FALSE(stem) << version;
    EXPECT_EQ(stem.error().message(), "unsafe NeoForge version " + version);
  }
  // Windows drops a trailing dot, so "21.1." would share a folder with "21.1".
  EXPECT_TRUE(neoforge_file_stem("21.1.", OperatingSystem::Linux));
  EXPECT_FALSE(neoforge_file_stem("21.1.", OperatingSystem::Windows));
}

// The loader version is turned into a stem before the spec is looked at: with spec 2 and loader
// "21 1" both are wrong, and the message is about the loader. The json entry must start with a
// slash, must name something after it and may not climb with "..", while an inner "." is
// tolerated, so "/meta/./version.json" passes.
TEST(NeoForgeProfileCheck, FirstFailureInOrder) {
  const struct {
    std::function<void(NeoForgeInstallProfile&)> change;
    std::string loader;
    std::string expected;
  } cases[] = {
      {[](auto& p) { p.spec = 0; }, "21.1.77", "unsupported NeoForge install profile spec 0"},
      {[](auto& p) { p.spec = 2; }, "21.1.77", "unsupported NeoForge install profile spec 2"},
      {[](auto& p) { p.spec = 2; }, "21 1", "unsafe NeoForge version 21 1"},  // the stem first
      {[](auto& p) { p.minecraft = "1.20.1"; }, "21.1.77",
       "NeoForge distribution targets Minecraft 1.20.1, requested 1.21.1"},
      {[](auto&) {}, "21.1.78",
       "NeoForge distribution version neoforge-21.1.77 does not match requested loader 21.1.78"},
      {[](auto& p) { p.json = "version.json"; }, "21.1.77",
       "unsafe NeoForge installer entry version.json"},
      {[](auto& p) { p.json = "/../x"; }, "21.1.77", "unsafe NeoForge installer entry /../x"},
      {[](auto& p) { p.json = "/"; }, "21.1.77", "unsafe NeoForge installer entry /"},
      {[](auto& p) { p.json = "/meta/./version.json"; }, "21.1.77", "ok"},
  };
  for (const auto& c : cases) {
    // A fresh profile for each row keeps one row's change from reaching the next, where it could
    // be reported in place of the intended failure.
    NeoForgeInstallProfile profile = fixture_profile();
    c.change(profile);
    EXPECT_EQ(outcome(check_install_profile(profile, "1.21.1", c.loader)), c.expected);
  }
}

// The id must equal the stem of the requested loader, so "neoforge-21.1.70" fails against 21.1.77,
// and the parent must equal the requested Minecraft version. A main class made of whitespace
// counts as absent, including the wide space U+3000 that an ASCII-only test would miss. Spaces
// around a real name do not make the check fail.
TEST(NeoForgeVersionCheck, IdParentAndMainClass) {
  const struct {
    std::function<void(NeoForgeVersionMetadata&)> change;
    std::string expected;
  } cases[] = {
      {[](auto& v) { v.id = "neoforge-21.1.70"; },
       "NeoForge distribution version neoforge-21.1.70 does not match requested loader 21.1.77"},
      {[](auto& v) { v.inherits_from = "1.21"; },
       "NeoForge distribution targets Minecraft 1.21, requested 1.21.1"},
      {[](auto& v) { v.main_class = " \t\u3000"; }, "NeoForge version metadata has no main class"},
      {[](auto& v) { v.main_class = " a.B "; }, "ok"},
  };
  for (const auto& c : cases) {
    NeoForgeVersionMetadata version = fixture_version();
    c.change(version);
    EXPECT_EQ(outcome(check_neoforge_version_metadata(version, "1.21.1", "21.1.77")), c.expected);
  }
}

// Without an artifact the downloads member stays unset, which the library table reports as
// missing. The merge tests use that short form because they compare names and not downloads.
Library profile_library(std::string name, std::optional<LibraryArtifact> artifact) {
  Library library;
  library.name = std::move(name);
  if (artifact) library.downloads = LibraryDownloads{std::move(artifact), {}};
  return library;
}

// A complete artifact with path, sha1, size and url in that order. The rows below break one by
// clearing or replacing fields, so a field left alone must not cause the failure.
LibraryArtifact artifact(std::string path) {
  return LibraryArtifact{std::move(path), "ab", 10, "https://maven.example.net/x.jar"};
}

TEST(NeoForgeLibraryTable, ChecksEveryLibrary) {
  auto table = neoforge_library_download(fixture_profile().libraries);
  ASSERT_TRUE(table) << table.error().message();
  // The table is keyed by the full coordinate, version included. A missing key makes at() throw,
  // which fails the test.
  const auto& tools = table->at("net.neoforged.installertools:installertools:2.1.2");
  EXPECT_EQ(tools.path.generic_string(),
            "net/neoforged/installertools/installertools/2.1.2/installertools-2.1.2.jar");
  EXPECT_EQ(tools.size, 50123u);
  EXPECT_EQ(tools.url.host(), "maven.example.net");

  // Starts from a complete artifact on each call and returns it after the change, so a row states
  // just what is wrong with it.
  const auto without = [](auto change) {
    LibraryArtifact a = artifact("a/b.jar");
    change(a);
    return a;
  };
  // Two rows clear the URL along with another field to fix the order: a missing size or a missing
  // sha1 is reported ahead of a missing URL. An empty URL is present but invalid, so it gets a
  // different message from an unset one. Repeating a coordinate is refused even when both entries
  // are identical.
  const struct {
    std::vector<Library> libraries;
    std::string expected;
  } cases[] = {
      {{profile_library("a:b:1", std::nullopt)},
       "NeoForge library a:b:1 is missing downloads.artifact"},
      {{profile_library("a:b:1", artifact("../b.jar"))},
       "NeoForge library a:b:1 has unsafe path ../b.jar"},
      {{profile_library("a:b:1", without([](auto& a) {
                          a.size.reset();
                          a.url.reset();
                        }))},
       "NeoForge library a:b:1 is missing size"},
      {{profile_library("a:b:1", without([](auto& a) {
                          a.sha1.reset();
                          a.url.reset();
                        }))},
       "NeoForge library a:b:1 is missing sha1"},
      {{profile_library("a:b:1", without([](auto& a) { a.url.reset(); }))},
       "NeoForge library a:b:1 is missing url"},
      {{profile_library("a:b:1", without([](auto& a) { a.url = ""; }))},
       "NeoForge library a:b:1 has an invalid URL"},
      {{profile_library("a:b:1", artifact("a/b.jar")),
        profile_library("a:b:1", artifact("a/b.jar"))},
       "NeoForge profile contains duplicate library a:b:1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(neoforge_library_download(c.libraries)), c.expected);
  }
  // The URL parser's reason is the cause.
  auto invalid = neoforge_library_download(
      {profile_library("a:b:1", without([](auto& a) { a.url = "not a url"; }))});
  ASSERT_FALSE(invalid);
  ASSERT_NE(invalid.error().cause(), nullptr);
}

// The group's dots become folders, followed by the artifact and version folders and a file named
// artifact-version, with "-classifier" if there is one. So "com.sample:tools:1.4:fat" gives
// com/sample/tools/1.4/tools-1.4-fat.jar. The extension is jar unless "@" names another, and "@"
// with nothing after it is refused. Three or four parts are allowed, and none may be empty, a dot
// name or contain a slash.
TEST(MavenPath, DescriptorsToRepositoryPaths) {
  const struct {
    std::string descriptor;
    std::string expected;
  } cases[] = {
      {"a:b:c", "a/b/c/b-c.jar"},
      {"com.sample:tools:1.4:fat", "com/sample/tools/1.4/tools-1.4-fat.jar"},
      {"a.b:c:1@zip", "a/b/c/1/c-1.zip"},
      {"net.minecraft:client:1.21.1-20240808.144430:mappings@txt",
       "net/minecraft/client/1.21.1-20240808.144430/client-1.21.1-20240808.144430-mappings.txt"},
      {"a:b", "refused"},
      {"a:b:c:d:e", "refused"},
      {"a..b:c:1", "refused"},
      {".a:c:1", "refused"},
      {"a:c:1@", "refused"},
      {"a:..:1", "refused"},
      {"a:c:.", "refused"},
      {"a:c:1:..", "refused"},
      {"a:c:1/2", "refused"},
      {"a::1", "refused"},
  };
  for (const auto& c : cases) {
    // The system is passed explicitly so the rows give the same answer on whichever host runs the
    // tests.
    auto path = maven_artifact_path(c.descriptor, OperatingSystem::Linux);
    EXPECT_EQ(path ? path->generic_string() : "refused", c.expected) << c.descriptor;
    if (!path) {
      EXPECT_EQ(path.error().message(), "invalid Maven coordinate " + c.descriptor);
    }
  }
  // "aux" is a device name on Windows, so as a folder it is refused there and allowed on Linux.
  // The artifact "c." is refused for its trailing dot.
  EXPECT_TRUE(maven_artifact_path("com.aux:c:1", OperatingSystem::Linux));
  EXPECT_FALSE(maven_artifact_path("com.aux:c:1", OperatingSystem::Windows));
  EXPECT_FALSE(maven_artifact_path("com:c.:1", OperatingSystem::Windows));
}

// Doubled slashes and inner "." segments collapse, so both spellings give data/patch.bin. A path
// that begins with "./" is refused, not cleaned up.
TEST(NeoForgeRelativePath, LeadingDotRefusedInnerDotSkipped) {
  EXPECT_EQ(parse_relative_path("data//patch.bin").value_or("refused"), "data/patch.bin");
  EXPECT_EQ(parse_relative_path("data/./patch.bin").value_or("refused"), "data/patch.bin");
  // The last entry is given its length, 3, because a plain literal would end at the NUL and be
  // tested as the harmless "a".
  for (const std::string& text : std::vector<std::string>{"", "./data", "/data", "C:data", "a/../b",
                                                          std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_safe_relative_path(text)) << text;
  }
}

// Keeps the order of the list, so a comparison checks the position of each library as well as its
// presence.
std::vector<std::string> names(const std::vector<Library>& libraries) {
  std::vector<std::string> out;
  for (const auto& library : libraries) out.push_back(library.name);
  return out;
}

// Libraries and arguments merge in opposite directions. NeoForge's libraries lead and replace
// vanilla ones with the same group and artifact, so asm 9.7@jar removes asm 9.3 although version
// and suffix differ; the remaining vanilla libraries follow in their own order. "plain" is not a
// coordinate and is still kept. For arguments the vanilla ones come first and NeoForge's are
// appended, in both the JVM and the game list.
TEST(NeoForgeMerge, LoaderFirstAndVanillaArgumentsFirst) {
  VersionMetadata vanilla;
  vanilla.id = "1.21.1";
  vanilla.main_class = "net.minecraft.client.main.Main";
  vanilla.assets = "17";
  vanilla.type = "release";
  vanilla.java_version = JavaVersionRequirement{std::nullopt, 21};
  vanilla.libraries = {profile_library("com.sample:asm:9.3", std::nullopt),
                       profile_library("plain", std::nullopt),
                       profile_library("com.sample:gson:2.10", std::nullopt)};
  vanilla.arguments = MinecraftArguments{{Argument{"-Dv=1"}}, {Argument{"--v"}}};

  NeoForgeVersionMetadata neoforge;
  neoforge.id = "neoforge-21.1.77";
  neoforge.main_class = "cpw.Main";
  neoforge.libraries = {profile_library("com.sample:asm:9.7@jar", std::nullopt),
                        profile_library("net.neoforged:loader:4", std::nullopt)};
  neoforge.arguments = MinecraftArguments{{Argument{"-Dn=1"}}, {Argument{"--n"}}};

  auto merged = merge_neoforge_metadata(neoforge, vanilla);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->id, "neoforge-21.1.77");
  EXPECT_EQ(merged->main_class, "cpw.Main");
  // Type, assets and Java version were set on the vanilla side alone, so these three lines show
  // that they are carried over.
  EXPECT_EQ(merged->type, "release");
  EXPECT_EQ(merged->assets, "17");
  EXPECT_EQ(merged->java_version, vanilla.java_version);
  EXPECT_EQ(names(merged->libraries),
            (std::vector<std::string>{"com.sample:asm:9.7@jar", "net.neoforged:loader:4", "plain",
                                      "com.sample:gson:2.10"}));
  EXPECT_EQ(merged->arguments, (MinecraftArguments{{Argument{"-Dv=1"}, Argument{"-Dn=1"}},
                                                   {Argument{"--v"}, Argument{"--n"}}}));
  EXPECT_FALSE(merged->minecraft_arguments);
}

TEST(NeoForgeMerge, LegacyArgumentStringIsSplitLikeAVanillaLaunch) {
  VersionMetadata vanilla;
  vanilla.id = "1.12.2";
  // The quoted 'a b' becomes a single argument without its quotes, and the ${...} placeholder
  // stays as it is, since the merge fills in no values. NeoForge's own game arguments are appended
  // after the split ones.
  vanilla.minecraft_arguments = "--username ${auth_player_name} --title 'a b'";
  NeoForgeVersionMetadata neoforge;
  neoforge.arguments.game = {Argument{"--n"}};
  auto merged = merge_neoforge_metadata(neoforge, vanilla);
  ASSERT_TRUE(merged);
  EXPECT_TRUE(merged->arguments->jvm.empty());
  EXPECT_EQ(merged->arguments->game,
            (std::vector<Argument>{Argument{"--username"}, Argument{"${auth_player_name}"},
                                   Argument{"--title"}, Argument{"a b"}, Argument{"--n"}}));

  // A quote that is never closed fails the whole merge instead of yielding a guessed split.
  vanilla.minecraft_arguments = "--title 'open";
  auto refused = merge_neoforge_metadata(neoforge, vanilla);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid legacy minecraftArguments: unterminated quote");
}

}  // namespace
}  // namespace launcher_core
