// Reading the NeoForge installer and processor jars, and planning the processors: real jars
// built in a scratch folder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/minecraft/neoforge/installer_archive.hpp"
#include "core/minecraft/neoforge/processor_plan.hpp"
#include "core/tests/launch_test_support.hpp"
#include "core/tests/scratch_dir.hpp"
#include "core/tests/test_files.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::write_zip;

// Returns a fixture's whole text, so tests can pack it into a jar, edit it first or compare it
// byte for byte.
std::string neoforge_fixture(const std::string& name) {
  return testing::read_file(fs::path(LAUNCHER_TEST_FIXTURES_DIR) / "neoforge" / name);
}

// Reduces a result to "ok" or its message for the tables below. The message is the error's own
// sentence: a cause that is not part of it does not appear, which is why the expected texts can
// end at a path.
template <class T>
std::string outcome(const std::expected<T, NeoForgeError>& result) {
  return result ? "ok" : result.error().message();
}

// Entry names are matched byte for byte. Names that differ in case are separate entries, and a
// backslash is not turned into a slash: `data\b.txt` is found under that name and missing as
// `data/b.txt`.
TEST(InstallerEntry, ExactNameWithinTheLimit) {
  ScratchDir dir;
  const fs::path jar = dir / "installer.jar";
  write_zip(jar, {{"data/a.txt", "12345"}, {"Data/A.txt", "other"}, {"data\\b.txt", "back"}});

  // `value_or` turns a failed read into "-", so it shows as a mismatch instead of reading an
  // absent value.
  EXPECT_EQ(read_archive_entry(jar, "data/a.txt", 5).value_or("-"), "12345");  // equal passes
  EXPECT_EQ(read_archive_entry(jar, "Data/A.txt", 5).value_or("-"), "other");
  EXPECT_EQ(read_archive_entry(jar, "data\\b.txt", 5).value_or("-"), "back");
  EXPECT_EQ(outcome(read_archive_entry(jar, "data/b.txt", 5)),
            "NeoForge installer is missing entry data/b.txt");
  // Five bytes against a limit of 4: the read is refused outright, not cut short.
  EXPECT_EQ(outcome(read_archive_entry(jar, "data/a.txt", 4)),
            "NeoForge installer entry data/a.txt exceeds 4 bytes");
  EXPECT_EQ(outcome(read_archive_entry(dir / "absent.jar", "x", 5)),
            "failed to open NeoForge archive " + (dir / "absent.jar").string());

  // Just the start of the message is compared, because the rest is the ZIP reader's own
  // description.
  testing::write_text(dir / "text.jar", "not a zip at all");
  EXPECT_TRUE(outcome(read_archive_entry(dir / "text.jar", "x", 5))
                  .starts_with("NeoForge installer is not a valid ZIP archive: "));
}

// The declared size comes from the archive and may be wrong. Here 16 is below the limit of 1000,
// so a check of the declared size would let the entry through; the limit must also hold for the
// bytes that really come out.
TEST(InstallerEntry, ContentBeyondTheDeclaredSizeStillMeetsTheLimit) {
  ScratchDir dir;
  const fs::path jar = dir / "installer.jar";
  // The entry declares 16 bytes; its data inflates to 100000.
  testing::write_text(
      jar, test_support::declare_uncompressed_size(
               test_support::ZipBuilder().file("big.bin", std::string(100000, 'x')).bytes(),
               "big.bin", 16));
  const std::string result = outcome(read_archive_entry(jar, "big.bin", 1000));
  // Two outcomes are accepted: the byte limit stops the read, or the ZIP reader reports the
  // disagreement between data and declared size first. Returning content is a failure in either
  // case.
  EXPECT_TRUE(result == "NeoForge installer entry big.bin exceeds 1000 bytes" ||
              result == "failed to read NeoForge installer entry big.bin")
      << result;
}

// The version document is returned both parsed and as its original bytes. Comparing `version_json`
// with the fixture text would fail if it were written out again from the parsed record, since
// spacing or unknown keys would change.
TEST(InstallProfileReader, ReadsBothDocumentsAndKeepsTheVersionBytes) {
  ScratchDir dir;
  const fs::path jar = dir / "installer.jar";
  const std::string version = neoforge_fixture("version.json");
  write_zip(jar, {{"install_profile.json", neoforge_fixture("install_profile.json")},
                  {"version.json", version}});
  auto metadata = read_install_profile(jar);
  ASSERT_TRUE(metadata) << metadata.error().message();
  EXPECT_EQ(metadata->profile.minecraft, "1.21.1");
  EXPECT_EQ(metadata->version.id, "neoforge-21.1.77");
  EXPECT_EQ(metadata->version_json, version);
}

// The profile is read first, and its `json` field then names the second entry. A jar holding just
// `version.json` therefore complains about the profile, and a valid profile alone complains about
// the missing version document.
TEST(InstallProfileReader, Failures) {
  const std::string profile = neoforge_fixture("install_profile.json");
  // Puts another entry name into the otherwise valid profile. The length 15 is the 13 characters
  // of `/version.json` plus its two quotes; if the fixture stopped containing that exact text,
  // `replace` would throw.
  const auto with_json = [&](const std::string& json) {
    std::string text = profile;
    text.replace(text.find("\"/version.json\""), 15, "\"" + json + "\"");
    return text;
  };
  // `version.json` without the leading slash is refused although such an entry exists, so the form
  // is checked before the lookup. The last row is 2097153 spaces, one byte over the limit, and
  // gets the size error instead of a JSON one.
  const struct {
    std::vector<testing::ZipEntrySpec> entries;
    std::string expected;
  } cases[] = {
      {{{"version.json", "{}"}}, "NeoForge installer is missing entry install_profile.json"},
      {{{"install_profile.json", "{\"spec\": 1}"}},
       "NeoForge install_profile.json is invalid: missing field `version` at line 1 column 11"},
      {{{"install_profile.json", with_json("version.json")}, {"version.json", "{}"}},
       "invalid NeoForge distribution metadata: unsafe NeoForge installer entry version.json"},
      {{{"install_profile.json", profile}}, "NeoForge installer is missing entry version.json"},
      {{{"install_profile.json", profile}, {"version.json", "[1]"}},
       "NeoForge version.json is invalid: invalid type: integer `1`, expected a string at line 1 "
       "column 2"},
      {{{"install_profile.json", std::string(2 * 1024 * 1024 + 1, ' ')}},
       "NeoForge installer entry install_profile.json exceeds 2097152 bytes"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    write_zip(dir / "installer.jar", c.entries);
    EXPECT_EQ(outcome(read_install_profile(dir / "installer.jar")), c.expected);
  }
}

// Lines may end in LF or CRLF, and a line starting with a space continues the one before it:
// `packa` and ` ge.Tool` join into `package.Tool`. The header name is case-sensitive, and the
// first `Main-Class` decides, so an empty one is not rescued by a later one. A continuation with
// nothing before it is ignored, surrounding blanks and carriage returns are trimmed, and a byte
// that is not UTF-8 makes the manifest invalid.
TEST(ProcessorMainClass, ManifestLines) {
  const struct {
    std::string manifest;
    std::string expected;
  } cases[] = {
      {"Manifest-Version: 1.0\r\nMain-Class: net.example.Tool\r\n", "net.example.Tool"},
      {"Manifest-Version: 1.0\nMain-Class: net.example.very.long.packa\n ge.Tool\n\n",
       "net.example.very.long.package.Tool"},
      {"Main-Class: \n ContinuedOnly\n", "ContinuedOnly"},
      {"Main-Class:\nMain-Class: Later\n", "error: no Main-Class"},
      {"main-class: lower\n", "error: no Main-Class"},
      {"Manifest-Version: 1.0\n", "error: no Main-Class"},
      {" orphan continuation\nMain-Class:  A \r\r\n", "A"},
      {"Main-Class: \xff\n", "error: invalid manifest"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const fs::path jar = dir / "tool.jar";
    write_zip(jar, {{"META-INF/MANIFEST.MF", c.manifest}});
    auto main_class = read_jar_main_class(jar);
    std::string shown = main_class ? *main_class : main_class.error().message();
    // The messages contain the scratch path, which is not known when the table is written, so the
    // two expected ones are shortened. Any other error keeps its full text and fails the
    // comparison.
    if (!main_class) {
      if (shown == "NeoForge processor JAR " + jar.string() + " has no Main-Class") {
        shown = "error: no Main-Class";
      } else if (shown == "NeoForge processor JAR " + jar.string() + " has an invalid manifest") {
        shown = "error: invalid manifest";
      }
    }
    EXPECT_EQ(shown, c.expected) << c.manifest;
  }
}

// Prepares an installer, its parsed profile and the library table for a plan. GoogleTest creates a
// new object per test, so a test may change `profile_` without affecting the others.
class ProcessorPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both patches are packed so that a test can tell that planning extracts the client's and
    // leaves the server's.
    write_zip(installer_, {{"install_profile.json", neoforge_fixture("install_profile.json")},
                           {"data/client.lzma", "client patch"},
                           {"data/server.lzma", "server patch"}});
    auto profile = parse_install_profile(neoforge_fixture("install_profile.json"));
    ASSERT_TRUE(profile);
    profile_ = std::move(*profile);
    // The table is built from the profile's libraries, so the profile has to be parsed and stored
    // first.
    auto table = neoforge_library_download(profile_.libraries);
    ASSERT_TRUE(table);
    table_ = std::move(*table);
  }

  // Plans from the current members, so a test edits `profile_` before calling it. Planning is not
  // a pure calculation: it extracts embedded files into the staging folder. The Minecraft jar is
  // handed over as a path, and the fixture creates no such file.
  std::expected<ProcessorPlan, NeoForgeError> plan() {
    return plan_neoforge_processors(profile_, table_, game_ / "libraries", staging_, installer_,
                                    game_, game_ / "versions/1.21.1/1.21.1.jar");
  }

  // The order of these members matters: they are initialised from top to bottom, and each path is
  // built from one declared above it.
  ScratchDir dir_;
  fs::path game_ = dir_.path() / "game";
  fs::path staging_ = game_ / ".tmpAbC123";
  fs::path installer_ = dir_.path() / "neoforge-21.1.77-installer.jar";
  NeoForgeInstallProfile profile_;
  NeoForgeLibraryTable table_;
};

// Covers the values taken from the profile together with those the planner adds itself, such as
// ROOT, SIDE and INSTALLER. Library files resolve in two places: MOJMAPS lies under the game's
// libraries, while PATCHED and SERVER_EXTRA lie under `generated-libraries` in staging.
TEST_F(ProcessorPlanTest, ResolvesEveryDataForm) {
  auto result = plan();
  ASSERT_TRUE(result) << result.error().message();
  const auto& data = result->data;
  // Each path as the plan joins it, in this host's form.
  const auto in_game = [&](const std::string& relative) {
    return testing::host_form(game_.string() + "/" + relative);
  };
  const auto in_staging = [&](const std::string& relative) {
    return testing::host_form(staging_.string() + "/" + relative);
  };
  const std::map<std::string, std::string> expected = {
      {"BINPATCH", in_staging("embedded/data/client.lzma")},
      {"INSTALLER", installer_.string()},
      {"LIBRARY_DIR", in_game("libraries")},
      {"MCP_VERSION", "1.21.1-20240808.144430"},
      {"MINECRAFT_JAR", (game_ / "versions/1.21.1/1.21.1.jar").string()},  // as it was given
      {"MINECRAFT_VERSION", "1.21.1"},
      {"MOJMAPS", in_game("libraries/net/minecraft/client/1.21.1-20240808.144430/"
                          "client-1.21.1-20240808.144430-mappings.txt")},
      {"PATCHED", in_staging("generated-libraries/net/neoforged/minecraft-client-patched/21.1.77/"
                             "minecraft-client-patched-21.1.77.jar")},
      {"ROOT", game_.string()},
      {"SERVER_EXTRA",
       in_staging("generated-libraries/net/minecraft/server/"
                  "1.21.1-20240808.144430/server-1.21.1-20240808.144430-extra.jar")},
      {"SIDE", "client"},
  };
  // Whole maps are compared, so an additional key fails the test just as a missing one does.
  EXPECT_EQ(data, expected);
  EXPECT_EQ(testing::read_text(staging_ / "embedded/data/client.lzma"), "client patch");
  // The server's patch is in the installer, but a client plan must not unpack it.
  EXPECT_FALSE(fs::exists(staging_ / "embedded/data/server.lzma"));

  // Only the output a client processor writes is moved into the libraries afterwards.
  const fs::path maven =
      "net/neoforged/minecraft-client-patched/21.1.77/"
      "minecraft-client-patched-21.1.77.jar";
  // An output pairs the staged file with its final place, using the same relative Maven path under
  // both roots. SERVER_EXTRA has a path in `data` but is not listed here.
  EXPECT_EQ(result->outputs,
            (std::vector<GeneratedOutput>{
                {staging_ / "generated-libraries" / maven, game_ / "libraries" / maven}}));
}

// A value must be a quoted literal, a bracketed coordinate or an entry path with a leading slash.
// Both delimiters are needed: `''` is a literal with nothing inside, while a lone `'` or `[` is
// refused. `[a:b]` has the right brackets but no version, and `/data/missing.bin` is well formed,
// so it fails later, at the lookup without its slash.
TEST_F(ProcessorPlanTest, RefusesValuesOfNoKnownForm) {
  const struct {
    std::string value;
    std::string expected;
  } cases[] = {
      {"'", "invalid NeoForge distribution metadata: unsafe NeoForge installer entry '"},
      {"'open", "invalid NeoForge distribution metadata: unsafe NeoForge installer entry 'open"},
      {"", "invalid NeoForge distribution metadata: unsafe NeoForge installer entry "},
      {"[", "invalid NeoForge distribution metadata: unsafe NeoForge installer entry ["},
      {"plain", "invalid NeoForge distribution metadata: unsafe NeoForge installer entry plain"},
      {"/../x", "invalid NeoForge distribution metadata: unsafe NeoForge installer entry /../x"},
      {"[a:b]", "invalid NeoForge distribution metadata: invalid Maven coordinate a:b"},
      {"/data/missing.bin", "NeoForge installer is missing entry data/missing.bin"},
      {"''", "ok"},
      {"'1.21.1'", "ok"},
  };
  for (const auto& c : cases) {
    // The server value stays empty in every row and `'1.21.1'` still passes, so the client value
    // alone decides. The rows share one staging folder, so a plan also has to succeed where an
    // earlier one has already extracted its files.
    profile_.data["EXTRA"] = NeoForgeSidedValue{c.value, ""};
    EXPECT_EQ(outcome(plan()), c.expected) << c.value;
  }
  // Joined to the staging folder, `../x` would land directly in the game folder, so nothing may
  // exist there.
  EXPECT_FALSE(fs::exists(game_ / "x"));
  profile_.data["EXTRA"] = NeoForgeSidedValue{"''", ""};
  EXPECT_EQ(plan()->data.at("EXTRA"), "");
}

TEST_F(ProcessorPlanTest, ArtifactUsedOnlyByServerProcessorsIsNoOutput) {
  // Erasing by index relies on the fixture listing at least three processors in this order.
  profile_.processors.erase(profile_.processors.begin() + 2);  // the client one using {PATCHED}
  auto result = plan();
  ASSERT_TRUE(result);
  // Without a client processor that uses it, PATCHED still resolves to its staging path but is no
  // longer promised as an output.
  EXPECT_TRUE(result->outputs.empty());
  EXPECT_TRUE(result->data.at("PATCHED").starts_with(
      testing::host_form(staging_.string() + "/generated-libraries/")));
}

// Quotes and backslashes are removed and protect what they cover: `'{PATCHED}'` and `\{PATCHED}`
// both give the text `{PATCHED}`. An empty pair of quotes vanishes, so `it''s` becomes `its`. An
// unclosed brace or quote, or a backslash with nothing after it, is an error that quotes the whole
// argument; a closing brace on its own is ordinary text.
TEST(ProcessorArguments, Expansion) {
  const std::map<std::string, std::string> data = {
      {"PATCHED", "/s/p.jar"}, {"SIDE", "client"}, {"LOOP", "{SIDE}"}};
  const struct {
    std::string argument;
    std::string expected;
  } cases[] = {
      {"--input={PATCHED}", "--input=/s/p.jar"},
      {"{SIDE}{SIDE}", "clientclient"},
      {"{LOOP}", "{SIDE}"},  // inserted values are not scanned again
      {"'{PATCHED}'", "{PATCHED}"},
      {"\\{PATCHED}", "{PATCHED}"},
      {"a\\\\b", "a\\b"},
      {"it''s", "its"},
      {"{MISSING}", "NeoForge processor argument references missing token MISSING"},
      {"{OPEN", "invalid NeoForge processor argument {OPEN"},
      {"'open", "invalid NeoForge processor argument 'open"},
      {"end\\", "invalid NeoForge processor argument end\\"},
      {"}", "}"},
  };
  for (const auto& c : cases) {
    auto expanded = expand_processor_argument(c.argument, data);
    // Expanded text and error message share one column, so a row does not say which of the two it
    // expects.
    EXPECT_EQ(expanded ? *expanded : expanded.error().message(), c.expected) << c.argument;
  }
}

// The descriptor is looked up exactly as written. `a:b:1@jar` would name the same file under
// Maven's default extension, but it is not the key in the table and is refused.
TEST(ProcessorLibrary, ExactDescriptorOnly) {
  NeoForgeLibraryTable table;
  table.emplace("a:b:1", NeoForgeLibrary{"a:b:1", "a/b/1/b-1.jar", {}, "", 0});
  // `generic_string` gives forward slashes on Windows too, so one expected text fits every host.
  EXPECT_EQ(resolve_processor_library(table, "/libs", "a:b:1")->generic_string(),
            "/libs/a/b/1/b-1.jar");
  EXPECT_EQ(outcome(resolve_processor_library(table, "/libs", "a:b:1@jar")),
            "NeoForge processor references unknown library a:b:1@jar");
}

// A processor can exit normally and still leave a useless file, so the check demands a readable
// archive with at least one entry. The record for `no-entries.jar` is 22 bytes, a 4-byte signature
// and 18 zeros, which makes its entry counts zero.
TEST(GeneratedJar, MustBeAnArchiveWithEntries) {
  ScratchDir dir;
  write_zip(dir / "good.jar", {{"a.class", "x"}});
  testing::write_text(dir / "empty.jar", "");
  testing::write_text(dir / "text.jar", "not a zip");
  // An end-of-central-directory record alone: a valid archive without entries.
  testing::write_text(dir / "no-entries.jar", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_EQ(outcome(check_generated_jar(dir / "good.jar")), "ok");
  // Three different defects give the same message, which names the file and not the reason.
  for (const char* name : {"empty.jar", "text.jar", "no-entries.jar"}) {
    EXPECT_EQ(outcome(check_generated_jar(dir / name)),
              "NeoForge processor did not produce a valid output at " + (dir / name).string());
  }
  // A file that is not there counts as a read failure, kept apart from one with bad content.
  EXPECT_EQ(outcome(check_generated_jar(dir / "absent.jar")),
            "failed to read NeoForge generated file " + (dir / "absent.jar").string());
}

// An absolute path comes back unchanged, with its `..` still in place, and a relative one is put
// below the current folder. Collapsing `a/..` could name another file if `a` were a symbolic link.
TEST(AbsolutePath, RelativePathsJoinTheCurrentFolder) {
  // "/a/../b", on Windows below the current drive: absolute on any host.
  const fs::path rooted = fs::current_path().root_path() / "a/../b";
  EXPECT_EQ(absolute_path(rooted).value_or(""), rooted.string());  // not normalised
  EXPECT_EQ(absolute_path("x/y").value_or(""), (fs::current_path() / "x/y").string());
}

}  // namespace
}  // namespace launcher_core
