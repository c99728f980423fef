/*
 * Checks how version metadata becomes a list of downloads: the client jar, the library artifacts
 * and native archives that the target system needs, and the asset index. The tests start with
 * SHA-1 parsing, then plan two real versions, then use small hand-made versions for rules, merging
 * and faults. The plans are only inspected, never downloaded, and the target system is an
 * argument, so Windows and Linux plans are both checked on one host. Most tests look items up by
 * destination below kGame and compare refusals by their full error text.
 */
#include "core/minecraft/acquisition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/tests/error_test_support.hpp"
#include "core/tests/test_files.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using testing::path;
using testing::url;
using A = AcquisitionError;

// A well-formed lower-case digest, so parsing leaves it as it is. Sharing it between items means
// their digests agree unless a test changes one.
const std::string kSha1(40, 'a');
// A game folder that is absolute on any host: "/games/q", on Windows below the current drive.
const fs::path kGame = fs::current_path().root_path() / "games" / "q";

// Throws when the fixture does not parse, because gtest's ASSERT macros cannot be used in a
// function that returns a value. The test then fails with the parser's own message.
VersionMetadata real_version(const char* name) {
  auto parsed = parse_version_metadata(testing::real_fixture(name));
  if (!parsed) throw std::runtime_error(parsed.error().message());
  return *parsed;
}

// The result points into `items`, so it is valid only while that vector lives unchanged; nullptr
// means that no item has this destination.
const DownloadItem* find_item(const std::vector<DownloadItem>& items, const fs::path& destination) {
  auto found = std::find_if(items.begin(), items.end(), [&](const DownloadItem& item) {
    return item.destination == destination;
  });
  return found == items.end() ? nullptr : &*found;
}

// Formats the whole chain, so an expected text includes a "Причина: " line whenever the error's
// own message does not already quote its cause.
std::string error_text(const A& error) { return format_error_chain(error).message; }

// Digest and URL are the same for all artifacts made here. Two with the same path therefore
// describe the same download unless a test changes the size or another field.
LibraryArtifact artifact(std::string artifact_path, std::uint64_t size = 10) {
  return LibraryArtifact{std::move(artifact_path), kSha1, size, "https://libraries.example/x.jar"};
}

// A version with the given libraries, a client download and an asset index.
VersionMetadata version_with(std::vector<Library> libraries) {
  // With no libraries a plan holds two items, the client jar and the asset index. Library
  // artifacts that are allowed and distinct add one each, which is how the tests below arrive at
  // their counts.
  VersionMetadata version;
  version.id = "1.21.1";
  version.main_class = "M";
  version.assets = "17";
  version.downloads.client = DownloadInfo{kSha1, 100, "https://piston-data.example/client.jar"};
  version.asset_index = AssetIndex{"17", kSha1, 50, 1000, "https://piston-meta.example/17.json"};
  version.libraries = std::move(libraries);
  return version;
}

// ---------------------------------------------------------------------------------------------
// SHA-1 texts

TEST(ParseSha1Hex, FortyHexDigitsOfEitherCaseLowerCased) {
  EXPECT_EQ(parse_sha1_hex("30C73B1C5DA787909B2F73340419FDF13B9DEF88").value(),
            "30c73b1c5da787909b2f73340419fdf13b9def88");
  EXPECT_EQ(parse_sha1_hex(kSha1).value(), kSha1);
  // The first three texts fail on length, with 0, 39 and 41 characters. The others are 40 bytes
  // long and fail on a single bad part, so length alone is not enough and spaces at either end are
  // not trimmed away.
  const std::string refused[] = {
      "",
      std::string(39, 'a'),
      std::string(41, 'a'),
      std::string(39, 'a') + "g",
      std::string(39, 'a') + " ",
      " " + std::string(39, 'a'),
      std::string(38, 'a') + "\xc3\xa4",  // 40 bytes, one non-ASCII character
  };
  for (const auto& text : refused) {
    auto result = parse_sha1_hex(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), text);  // the refusal carries the text unchanged
  }
}

// ---------------------------------------------------------------------------------------------
// Planning the files of a real version

TEST(PlanVersionDownloads, RealVersionForWindowsAndLinux) {
  const VersionMetadata version = real_version("minecraft-1.21.1.json");
  const fs::path libraries = kGame / "libraries";

  // One metadata value serves both plans. Only the system argument differs, so the different
  // counts come from the library rules.
  auto windows = plan_version_downloads(version, kGame, OperatingSystem::Windows);
  ASSERT_TRUE(windows) << windows.error().message();
  auto linux = plan_version_downloads(version, kGame, OperatingSystem::Linux);
  ASSERT_TRUE(linux) << linux.error().message();
  // 70 libraries allowed on Windows, 56 on Linux, plus the client jar and the asset index.
  EXPECT_EQ(windows->size(), 72u);
  EXPECT_EQ(linux->size(), 58u);

  // The client jar and the asset index do not depend on the system, so both plans must hold them
  // with the same URL, digest and size.
  for (const auto* plan : {&*windows, &*linux}) {
    const DownloadItem* client = find_item(*plan, kGame / "versions" / "1.21.1" / "1.21.1.jar");
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->url.as_string(),
              "https://piston-data.mojang.com/v1/objects/"
              "30c73b1c5da787909b2f73340419fdf13b9def88/client.jar");
    EXPECT_EQ(client->sha1, "30c73b1c5da787909b2f73340419fdf13b9def88");
    EXPECT_EQ(client->size, 26836906u);

    const DownloadItem* index = find_item(*plan, kGame / "assets" / "indexes" / "17.json");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->url.as_string(),
              "https://piston-meta.mojang.com/v1/packages/"
              "a4fe1e7e5c19730b0014771d2cc2bf7ca3f8033e/17.json");
    EXPECT_EQ(index->sha1, "a4fe1e7e5c19730b0014771d2cc2bf7ca3f8033e");
    EXPECT_EQ(index->size, 448371u);

    // Libraries without rules are everywhere.
    EXPECT_NE(find_item(*plan, libraries / "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"), nullptr);
    // Holds for each item of both plans: a full-length digest, and a destination that does not
    // depend on the current folder.
    for (const auto& item : *plan) {
      EXPECT_EQ(item.sha1.size(), 40u);
      EXPECT_TRUE(item.destination.is_absolute());
    }
  }

  // Each plan must hold the native jar of its own system and not the other's; the Windows plan is
  // also checked for the macOS jar.
  const fs::path windows_natives =
      libraries / "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar";
  const fs::path linux_natives = libraries / "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar";
  const fs::path mac_natives = libraries / "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-macos.jar";
  EXPECT_NE(find_item(*windows, windows_natives), nullptr);
  EXPECT_EQ(find_item(*windows, linux_natives), nullptr);
  EXPECT_EQ(find_item(*windows, mac_natives), nullptr);
  EXPECT_NE(find_item(*linux, linux_natives), nullptr);
  EXPECT_EQ(find_item(*linux, windows_natives), nullptr);
}

TEST(PlanVersionDownloads, OlderVersionWithNativeClassifiersAndARepeatedLibrary) {
  // This version keeps native archives as classifiers of a library. The expected count is 33 + 3 =
  // 36 files, less one for the repeated library, which leaves 35; the client jar and the asset
  // index bring it to 37.
  const VersionMetadata version = real_version("minecraft-1.12.2.json");
  auto windows = plan_version_downloads(version, kGame, OperatingSystem::Windows);
  ASSERT_TRUE(windows) << windows.error().message();
  // 33 artifacts and 3 native archives; text2speech is listed twice and planned once.
  EXPECT_EQ(windows->size(), 35u + 2u);
  const fs::path libraries = kGame / "libraries";
  EXPECT_NE(
      find_item(*windows, libraries / "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/"
                                      "lwjgl-platform-2.9.4-nightly-20150209-natives-windows.jar"),
      nullptr);
  EXPECT_EQ(
      find_item(*windows, libraries / "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/"
                                      "lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar"),
      nullptr);
  // The id "1.12" contains a dot, so ".json" has to be appended to it. Replacing what looks like
  // an extension would give "1.json".
  EXPECT_NE(find_item(*windows, kGame / "assets" / "indexes" / "1.12.json"), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Rules, natives and merging

TEST(PlanVersionDownloads, RulesDecideWhichLibrariesArePlanned) {
  // Once a library has rules, one of them has to allow it. The only rule here is for "osx", so a
  // Windows plan leaves the library out.
  Library mac_only{"mac:only:1", LibraryDownloads{artifact("mac/only.jar"), {}}, {}, {}, {}};
  mac_only.rules = {Rule{RuleAction::Allow, RuleOs{"osx", {}, {}}, {}}};
  Library everywhere{"any:lib:1", LibraryDownloads{artifact("any/lib.jar"), {}}, {}, {}, {}};
  Library feature_only{
      "feature:lib:1", LibraryDownloads{artifact("feature/lib.jar"), {}}, {}, {}, {}};
  // The rule asks for a feature, and planning does not take it as switched on, so the library is
  // left out even though no system is named.
  feature_only.rules = {Rule{RuleAction::Allow, {}, {{"is_demo_user", true}}}};
  // A library without an artifact adds nothing and is no error, unlike a version without a client
  // download, which fails the plan.
  Library no_artifact{"no:artifact:1", LibraryDownloads{}, {}, {}, {}};

  auto plan =
      plan_version_downloads(version_with({mac_only, everywhere, feature_only, no_artifact}), kGame,
                             OperatingSystem::Windows);
  ASSERT_TRUE(plan) << plan.error().message();
  // Comparing sets keeps this test independent of the order of the plan.
  std::set<fs::path> destinations;
  for (const auto& item : *plan) destinations.insert(item.destination);
  EXPECT_EQ(destinations, (std::set<fs::path>{kGame / "versions/1.21.1/1.21.1.jar",
                                              kGame / "libraries/any/lib.jar",
                                              kGame / "assets/indexes/17.json"}));
}

TEST(PlanVersionDownloads, NativeClassifiers) {
  // The library has downloads but no main artifact, so whatever it adds to a plan can only come
  // from its native classifiers.
  Library natives{"org.lwjgl:lwjgl:2", LibraryDownloads{{}, {}}, {}, {}, {}};
  natives.natives = {{"windows", "natives-${arch}"}, {"linux", "natives-linux"}};
  // "${arch}" becomes "64", so "natives-${arch}" gives "natives-64". A name without the
  // placeholder is used as it stands, and a system that the map does not list has no classifier.
  EXPECT_EQ(native_classifier_for_os(natives, OperatingSystem::Windows), "natives-64");
  EXPECT_EQ(native_classifier_for_os(natives, OperatingSystem::Linux), "natives-linux");
  EXPECT_EQ(native_classifier_for_os(natives, OperatingSystem::Osx), std::nullopt);
  // The classifier is known but the downloads have no archive under that name. The lookup answers
  // with an empty optional, while a whole plan treats the same gap as an error.
  EXPECT_EQ(native_artifact_for_os(natives, OperatingSystem::Windows).has_value(), false);

  // Without the classifier's entry the plan fails.
  auto missing = plan_version_downloads(version_with({natives}), kGame, OperatingSystem::Windows);
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_text(missing.error()),
            "library org.lwjgl:lwjgl:2 classifier natives-64 is missing download field artifact");

  // The entry's key must be the expanded name "natives-64", not the pattern with the placeholder.
  natives.downloads->classifiers["natives-64"] = artifact("org/lwjgl/lwjgl-natives-64.jar");
  auto native = native_artifact_for_os(natives, OperatingSystem::Windows);
  ASSERT_TRUE(native);
  EXPECT_EQ(native->classifier, "natives-64");
  auto plan = plan_version_downloads(version_with({natives}), kGame, OperatingSystem::Windows);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_NE(find_item(*plan, kGame / "libraries/org/lwjgl/lwjgl-natives-64.jar"), nullptr);
}

TEST(CollectDownloadItems, MergesIdenticalItemsAndRefusesDisagreement) {
  const DownloadItem a{url("https://h/a.jar"), path("/g/libraries/a/b.jar"), kSha1, 10};
  DownloadItem same_place = a;
  // The doubled separator makes a different string but an equal path, so this copy must count as
  // the same destination.
  same_place.destination = path("/g/libraries//a/b.jar");
  const DownloadItem other{url("https://h/c.jar"), path("/g/libraries/c.jar"), kSha1, 3};

  auto merged = collect_download_items({a, other, same_place});
  ASSERT_TRUE(merged);
  // The first occurrence keeps its place: a, other, same_place becomes a, other.
  EXPECT_EQ(*merged, (std::vector<DownloadItem>{a, other}));

  // Each change touches one field and leaves the destination alone, so any one of size, digest or
  // URL is enough for a conflict. The unary plus turns the lambdas into plain function pointers,
  // which gives the list a single element type.
  for (auto change : {+[](DownloadItem& d) { d.size = 11; },
                      +[](DownloadItem& d) { d.sha1 = std::string(40, 'b'); },
                      +[](DownloadItem& d) { d.url = url("https://h/other.jar"); }}) {
    DownloadItem conflicting = a;
    change(conflicting);
    auto refused = collect_download_items({a, conflicting});
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_text(refused.error()),
              "multiple downloads disagree about destination /g/libraries/a/b.jar");
  }

  // Two libraries naming one artifact: identical gives one item, a different size fails.
  Library first{"a:b:1", LibraryDownloads{artifact("a/b.jar"), {}}, {}, {}, {}};
  // The backslash counts as a separator, so this artifact lands on a/b.jar like the first. The
  // plan then has 3 items: the client jar, the asset index and one library file.
  Library second{"a:b:1-copy", LibraryDownloads{artifact("a\\b.jar"), {}}, {}, {}, {}};
  auto plan = plan_version_downloads(version_with({first, second}), kGame, OperatingSystem::Linux);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->size(), 3u);
  // The artifacts now give sizes 10 and 11 for one file, and the plan fails instead of picking one
  // of them.
  second.downloads->artifact->size = 11;
  auto conflict =
      plan_version_downloads(version_with({first, second}), kGame, OperatingSystem::Linux);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(error_text(conflict.error()), "multiple downloads disagree about destination " +
                                              (kGame / "libraries" / "a" / "b.jar").string());
}

// ---------------------------------------------------------------------------------------------
// Faults in the metadata

TEST(DownloadItemFromInfo, ChecksInOrder) {
  const std::optional<std::string> good_url = "https://h/x.jar";
  const std::optional<std::string> bad_url = "https://";
  // An empty optional stands for a field that the metadata does not name.
  struct Case {
    std::optional<std::string> url;
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha1;
    std::string text;
  };
  // The first row lacks all three fields and reports the URL. The second has a bad URL and nothing
  // else, and still reports the URL. A digest that is present but malformed comes back wrapped as
  // an asset error.
  const Case cases[] = {
      {{}, {}, {}, "client is missing download field url"},
      // The URL is looked at before size and SHA-1.
      {bad_url, {}, {}, "client contains an invalid download URL\nПричина: empty host"},
      {good_url, {}, kSha1, "client is missing download field size"},
      {good_url, 1, {}, "client is missing download field sha1"},
      {good_url, 1, "xyz", "invalid asset object: invalid asset SHA-1 xyz"},
  };
  for (const auto& c : cases) {
    auto item = download_item_from_info("client", c.url, c.size, c.sha1, path("/g/x.jar"));
    ASSERT_FALSE(item) << c.text;
    EXPECT_EQ(error_text(item.error()), c.text);
  }
  // The digest is given as forty "F" and stored as forty "f", so digests in a plan can be compared
  // as plain text.
  auto item =
      download_item_from_info("client", good_url, 7, std::string(40, 'F'), path("/g/x.jar"));
  ASSERT_TRUE(item);
  EXPECT_EQ(*item,
            (DownloadItem{url("https://h/x.jar"), path("/g/x.jar"), std::string(40, 'f'), 7}));

  VersionMetadata no_client = version_with({});
  // The client is required: without it the plan fails and names the field downloads.client, even
  // though there is still an asset index to fetch.
  no_client.downloads.client.reset();
  auto plan = plan_version_downloads(no_client, kGame, OperatingSystem::Windows);
  ASSERT_FALSE(plan);
  EXPECT_EQ(error_text(plan.error()), "client is missing download field downloads.client");
}

TEST(LibraryDownloadItem, SafeRepositoryPathsOnly) {
  const fs::path libraries = kGame / "libraries";
  struct Accepted {
    std::string_view given;
    std::string_view placed;
  };
  // Empty and "." segments and a trailing separator are dropped, and backslashes split segments
  // just as slashes do. The destination is built from the segments that remain, so "a//b/./c.jar"
  // is placed at a/b/c.jar.
  const Accepted accepted[] = {
      {"a//b/./c.jar", "a/b/c.jar"},
      {"a\\b\\c.jar", "a/b/c.jar"},
      {"a/b/c.jar/", "a/b/c.jar"},
      {"com/sample/lib/1.0/lib-1.0.jar", "com/sample/lib/1.0/lib-1.0.jar"},
      {"con/x.jar.", "con/x.jar."},  // Windows' special names are fine elsewhere
  };
  for (const auto& c : accepted) {
    auto item = library_download_item("a:b:1", artifact(std::string(c.given)), libraries,
                                      OperatingSystem::Linux);
    ASSERT_TRUE(item) << c.given << ": " << item.error().message();
    EXPECT_EQ(item->destination, libraries / path(c.placed)) << c.given;
  }

  // These paths climb with "..", start at a root, contain a colon, have no segment left after
  // cleaning, or contain a NUL. The last needs its length of 7 spelled out, since a plain literal
  // would end at the NUL.
  const std::string_view refused_everywhere[] = {"../x.jar",
                                                 "a/../../x.jar",
                                                 "/x.jar",
                                                 "\\x.jar",
                                                 "C:x.jar",
                                                 "c:/x.jar",
                                                 "a/b:c/x.jar",
                                                 ".",
                                                 "",
                                                 "./",
                                                 "//",
                                                 std::string_view("a/\0.jar", 7)};
  // Device names are refused in any letter case, as a folder or as a file, and whatever extension
  // follows: "aux.tar.gz" counts as "aux". Segments ending in a dot or a space are refused too,
  // because Windows strips those and would open another name.
  const std::string_view refused_on_windows[] = {"a/CON/x.jar", "a/nul.txt",    "a/Com1.jar",
                                                 "lpt9",        "a/aux.tar.gz", "a/x.jar.",
                                                 "a/x.jar ",    "a/PRN /x.jar"};
  for (auto given : refused_everywhere) {
    for (auto os : {OperatingSystem::Linux, OperatingSystem::Windows}) {
      auto item = library_download_item("a:b:1", artifact(std::string(given)), libraries, os);
      ASSERT_FALSE(item) << given;
      // Compares the stored path instead of the message, over its full length, so the text after
      // an embedded NUL is checked as well.
      EXPECT_EQ(item.error().get_if<A::UnsafeLibraryPath>()->path, given);
    }
  }
  for (auto given : refused_on_windows) {
    auto item = library_download_item("a:b:1", artifact(std::string(given)), libraries,
                                      OperatingSystem::Windows);
    ASSERT_FALSE(item) << given;
    EXPECT_EQ(error_text(item.error()),
              "library a:b:1 has unsafe download path " + std::string(given));
    // The same path passes for Linux, so the rule follows the target system and not the host that
    // makes the plan.
    EXPECT_TRUE(library_download_item("a:b:1", artifact(std::string(given)), libraries,
                                      OperatingSystem::Linux))
        << given;
  }
  // COM0 and CONSOLE are ordinary names.
  EXPECT_TRUE(library_download_item("a:b:1", artifact("a/COM0/CONSOLE.jar"), libraries,
                                    OperatingSystem::Windows));

  // A real plan refuses the whole version for one unsafe library.
  Library evil{"evil:lib:1", LibraryDownloads{artifact("../../evil.jar"), {}}, {}, {}, {}};
  auto plan = plan_version_downloads(version_with({evil}), kGame, OperatingSystem::Windows);
  ASSERT_FALSE(plan);
  EXPECT_EQ(error_text(plan.error()), "library evil:lib:1 has unsafe download path ../../evil.jar");
}

TEST(PlanVersionDownloads, AssetIndexAndVersionIdsNameOneFile) {
  // Both ids become file names, so neither may be empty, a dot name, or contain a separator, a
  // colon or a NUL.
  const std::string_view unsafe[] = {
      "..", ".", "", "a/b", "a\\b", "a:b", std::string_view("a\0b", 3)};
  for (std::string_view id : unsafe) {
    VersionMetadata version = version_with({});
    version.asset_index->id = std::string(id);
    auto plan = plan_version_downloads(version, kGame, OperatingSystem::Linux);
    ASSERT_FALSE(plan) << id;
    EXPECT_EQ(plan.error().get_if<A::InvalidAssetIndexId>()->id, id);

    // Starts again from a good version, so that the version id is the only fault in this second
    // plan.
    version = version_with({});
    version.id = std::string(id);
    auto refused = plan_version_downloads(version, kGame, OperatingSystem::Linux);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().get_if<A::UnsafeVersionId>()->id, id);
  }
  // The id itself is checked, before ".json" is added: "17." is refused for Windows although the
  // file name "17..json" would not end in a dot.
  for (std::string_view id : {"CON", "17.", "aux"}) {
    VersionMetadata version = version_with({});
    version.asset_index->id = std::string(id);
    EXPECT_FALSE(plan_version_downloads(version, kGame, OperatingSystem::Windows)) << id;
    EXPECT_TRUE(plan_version_downloads(version, kGame, OperatingSystem::Linux)) << id;
  }
  VersionMetadata version = version_with({});
  version.asset_index->id = "../17";
  EXPECT_EQ(error_text(plan_version_downloads(version, kGame, OperatingSystem::Windows).error()),
            "unsafe asset index id ../17");
  // A dot inside the id is allowed, and ".json" is appended after it, as in "1.21.json".
  for (std::string_view id : {"17", "1.21"}) {
    version.asset_index->id = std::string(id);
    auto plan = plan_version_downloads(version, kGame, OperatingSystem::Windows);
    ASSERT_TRUE(plan) << id;
    EXPECT_NE(find_item(*plan, kGame / "assets/indexes" / (std::string(id) + ".json")), nullptr);
  }
  // Without an asset index none is planned.
  version.asset_index.reset();
  // An absent asset index is no fault. The one remaining item is the client jar.
  auto plan = plan_version_downloads(version, kGame, OperatingSystem::Windows);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->size(), 1u);
}

}  // namespace
}  // namespace launcher_core
