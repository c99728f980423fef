/*
 * Pins how a pack manifest is checked against a game folder, from the rules on path text up to the
 * finished report. The first tests run split_manifest_path and parse_sha256_hex on plain strings.
 * The VerificationTest fixture then gives each test two temporary folders, one as the installation
 * root and one for links to lead out to, and runs check_installation_root, resolve_manifest_path
 * and verify_installation on them. A listed file that is absent or differs goes into the report,
 * whereas a bad root, path or digest ends the check with an error.
 */
#include "core/install/verification.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors/text.hpp"
#include "core/files/digest.hpp"
#include "core/tests/error_test_support.hpp"
#include "core/tests/pack_fixture.hpp"

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using R = ManifestPathReason;
using E = VerificationError;

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Error::message() gives the outermost text alone; this also brings in the causes, which the tests
// look for after "Причина: ".
std::string verification_error_chain(const Error& error) {
  return format_error_chain(error).message;
}

// ---------------------------------------------------------------------------------------------
// Manifest path rules

TEST(SplitManifestPath, AcceptsRelativePathsWithEitherSeparator) {
  struct Case {
    std::string_view path;
    std::vector<std::string> components;
  };
  // Only a component that is exactly ".." is a traversal, so "..x" and "x.." pass. In "ab:c" the
  // colon is the third character, so it is not taken for a drive prefix.
  const Case cases[] = {
      {"mods/a.jar", {"mods", "a.jar"}},
      {"config\\sub\\b.toml", {"config", "sub", "b.toml"}},
      {"mixed\\sep/c.txt", {"mixed", "sep", "c.txt"}},
      {"file", {"file"}},
      {".hidden/..x/x..", {".hidden", "..x", "x.."}},
      {"ab:c", {"ab:c"}},
  };
  for (const auto& c : cases) {
    auto split = split_manifest_path(c.path, OperatingSystem::Linux);
    ASSERT_TRUE(split) << c.path << ": " << split.error().message();
    EXPECT_EQ(*split, c.components) << c.path;
  }
}

TEST(SplitManifestPath, RefusesUnsafePathsWithTheFirstRuleBroken) {
  struct Case {
    std::string_view path;
    R reason;
  };
  // Absolute paths are refused before components are looked at: "/etc/passwd" would otherwise
  // start with an empty component and be called ambiguous. A trailing separator, as in "mods/",
  // leaves an empty last component.
  const Case cases[] = {
      {"", R::Empty},
      {"/etc/passwd", R::Absolute},
      {"\\windows\\system32", R::Absolute},
      {"\\\\server\\share\\x", R::Absolute},
      {"C:/x", R::Absolute},
      {"c:x", R::Absolute},
      {"C:\\x", R::Absolute},
      {"é:x", R::Absolute},  // the second character, not the second byte
      {"../x", R::ParentTraversal},
      {"mods/../../x", R::ParentTraversal},
      {"mods\\..\\x", R::ParentTraversal},
      {"mods/..", R::ParentTraversal},
      {"./x", R::AmbiguousComponent},
      {"mods/./x", R::AmbiguousComponent},
      {"mods//x", R::AmbiguousComponent},
      {"mods/", R::AmbiguousComponent},
      {"mods\\", R::AmbiguousComponent},
      {".", R::AmbiguousComponent},
      {"a//../x", R::AmbiguousComponent},  // the first rejected component decides
      {"a/../b//c", R::ParentTraversal},
  };
  // Both rule sets must give the same reason. Under Windows rules "mods/.." also ends in a dot,
  // yet it has to be reported as a traversal and not as a reserved component.
  for (auto rules : {OperatingSystem::Linux, OperatingSystem::Windows}) {
    for (const auto& c : cases) {
      auto split = split_manifest_path(c.path, rules);
      ASSERT_FALSE(split) << c.path;
      const auto* invalid = split.error().get_if<E::InvalidManifestPath>();
      ASSERT_NE(invalid, nullptr) << c.path;
      EXPECT_EQ(invalid->path, c.path);
      EXPECT_EQ(invalid->reason, c.reason) << c.path;
    }
  }
}

TEST(SplitManifestPath, WindowsRulesRefuseDevicesTrailingDotsAndStreams) {
  // Device names match in any case and also with an extension: "Aux.tar.gz" is judged by "Aux",
  // and "con .txt" by "con" without its space. "..." is not a traversal; its trailing dot is what
  // gets it refused.
  const std::string_view reserved[] = {
      "con",     "mods/CON",  "mods/nul.txt", "Aux.tar.gz",   "prn",
      "com1",    "mods/LPT9", "COM5.jar",     "con .txt",     "mods/a.",
      "mods/a ", "mods.",     "a.jar:zone",   "mods/x:$DATA", "...",
  };
  // Near misses: a device name must be the whole stem, so "console.txt" passes, and the port
  // number must be a single digit from 1 to 9, so "com10", "lpt0" and "com" pass. A space before
  // the extension is refused only after a device name.
  const std::string_view allowed[] = {"console.txt",    "com10",    "lpt0",  "com",
                                      "nullable/x.jar", "mods/a.b", "x .jar"};
  for (auto path : reserved) {
    auto split = split_manifest_path(path, OperatingSystem::Windows);
    ASSERT_FALSE(split) << path;
    EXPECT_EQ(split.error().get_if<E::InvalidManifestPath>()->reason, R::ReservedComponent) << path;
    // The same names are ordinary file names elsewhere.
    EXPECT_TRUE(split_manifest_path(path, OperatingSystem::Linux)) << path;
  }
  for (auto path : allowed) {
    EXPECT_TRUE(split_manifest_path(path, OperatingSystem::Windows)) << path;
  }
}

TEST(ParseSha256Hex, AcceptsSixtyFourHexDigitsOfEitherCase) {
  const std::string digest = sha256_hex("x");
  EXPECT_TRUE(parse_sha256_hex("a", digest));
  EXPECT_TRUE(parse_sha256_hex("a", upper(digest)));
  // Several of these are 64 bytes long, so a length check alone would let them through: 63 digits
  // plus "g", a space plus 63 digits, and 62 digits plus a two-byte UTF-8 letter. The others have
  // 63, 65 and 0 characters.
  for (const std::string& bad :
       {digest.substr(1), digest + "0", digest.substr(1) + "g", std::string(),
        " " + digest.substr(1), digest.substr(2) + "\xC3\xA9"}) {
    auto parsed = parse_sha256_hex("mods/a.jar", bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().message(),
              "manifest file \"mods/a.jar\" has an invalid SHA-256 value " + quote_text(bad));
  }
}

// ---------------------------------------------------------------------------------------------
// Root and path resolution on disk

class VerificationTest : public ::testing::Test {
 protected:
  // The temporary folder's own path may run through a link, so expected paths start from the
  // resolved root.
  fs::path root() const { return *check_installation_root(game_.path()); }

  TempFolder game_;
  TempFolder outside_;
};

TEST_F(VerificationTest, RootMustBeAnExistingFolder) {
  const fs::path missing = game_ / "nope";
  auto result = verify_installation(missing, manifest_of({}));
  ASSERT_FALSE(result);
  ASSERT_NE(result.error().get_if<E::RootDirectory>(), nullptr);
  // A missing folder cannot be resolved, so the error keeps the path exactly as the caller gave
  // it.
  EXPECT_EQ(result.error().get_if<E::RootDirectory>()->path, missing);
  EXPECT_THAT(verification_error_chain(result.error()),
              StartsWith("failed to access root directory " + path_display(missing) +
                         "\nПричина: " + testing::kMissingFileReason));

  write_file(game_ / "file", "x");
  // Given through a detour: the error names the resolved path.
  fs::create_directories(game_ / "sub");
  // "sub" has to exist, since resolving "sub/.." on disk walks through it.
  auto file_root = verify_installation(game_ / "sub/../file", manifest_of({}));
  ASSERT_FALSE(file_root);
  EXPECT_EQ(file_root.error().message(),
            "installation root is not a directory: " + path_display(root() / "file"));

  // The folder now holds "file" and "sub", yet the report equals a default one: entries the
  // manifest does not list are not reported.
  auto empty = verify_installation(game_.path(), manifest_of({}));
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, VerificationReport{});
}

TEST_F(VerificationTest, RootGivenThroughALinkIsResolved) {
  fs::create_directory_symlink(game_.path(), outside_ / "link");
  auto canonical = check_installation_root(outside_ / "link");
  ASSERT_TRUE(canonical);
  EXPECT_EQ(*canonical, fs::canonical(game_.path()));
}

TEST_F(VerificationTest, ResolvesUnderTheRootEvenWhenParentsDoNotExistYet) {
  fs::create_directories(game_ / "mods");
  // A link that stays inside the root is fine.
  fs::create_directory_symlink(game_ / "mods", game_ / "alias");
  struct Case {
    std::string_view path;
    fs::path expected;
  };
  // The "alias" case expects the link's own name in the result. Links are followed to decide
  // whether the path stays inside, but the returned path is the root joined with the manifest's
  // components.
  const Case cases[] = {
      {"mods/a.jar", root() / "mods" / "a.jar"},
      {"mods\\a.jar", root() / "mods" / "a.jar"},
      {"new/deep/dir/b.txt", root() / "new" / "deep" / "dir" / "b.txt"},
      {"alias/c.jar", root() / "alias" / "c.jar"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_manifest_path(root(), c.path);
    ASSERT_TRUE(resolved) << c.path << ": " << resolved.error().message();
    EXPECT_EQ(*resolved, c.expected) << c.path;
  }
}

TEST_F(VerificationTest, LinksLeadingOutsideTheRootAreRefused) {
  write_file(outside_ / "secret.txt", "secret");
  fs::create_directory_symlink(outside_.path(), game_ / "mods");
  fs::create_symlink(outside_ / "secret.txt", game_ / "config.txt");
  // The refusal names the link's resolved target, so the expected text needs the canonical form of
  // the outside folder.
  const fs::path outside = fs::canonical(outside_.path());
  struct Case {
    std::string_view path;
    fs::path resolved;
  };
  // With nothing at the full path, the nearest existing ancestor decides: for "mods/new/dir/x"
  // that is "mods", which leads to the outside folder itself.
  const Case cases[] = {
      {"mods/a.jar", outside},  // the file does not exist: its folder is resolved
      {"mods/secret.txt", outside / "secret.txt"},
      {"mods/new/dir/x", outside},
      {"config.txt", outside / "secret.txt"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_manifest_path(root(), c.path);
    ASSERT_FALSE(resolved) << c.path;
    EXPECT_EQ(resolved.error().message(),
              "manifest path " + quote_text(c.path) +
                  " resolves outside the installation root: " + path_display(c.resolved))
        << c.path;
  }
}

TEST_F(VerificationTest, APathThatCannotBeInspectedIsAnError) {
  fs::create_symlink("loop", game_ / "loop");  // resolving it never ends
  auto resolved = resolve_manifest_path(root(), "loop/x");
  ASSERT_FALSE(resolved);
  ASSERT_NE(resolved.error().get_if<E::InspectPath>(), nullptr) << resolved.error().debug();
  // The error carries the whole joined path, not just the link at which resolving failed.
  EXPECT_EQ(resolved.error().get_if<E::InspectPath>()->path, root() / "loop" / "x");
}

// ---------------------------------------------------------------------------------------------
// Verifying a pack

TEST_F(VerificationTest, ReportsVerifiedMissingAndMismatchedFilesInManifestOrder) {
  write_file(game_ / "mods/good.jar", "good content");
  write_file(game_ / "mods/short.jar", "abc");
  write_file(game_ / "config/changed.toml", "local edit");
  // Matches no manifest entry, so it must appear in none of the three lists below.
  write_file(game_ / "extra.txt", "not in the manifest");

  // Names the same file as the first manifest entry, with the other separator and an upper-case
  // digest. Both entries must verify, each listed under its own spelling.
  ManifestFile upper_digest = manifest_entry("mods/good.jar", "good content");
  upper_digest.sha256 = upper(upper_digest.sha256);
  // The right digest with a different length.
  ManifestFile wrong_size = manifest_entry("mods/short.jar", "abc");
  wrong_size.size = 4;
  // "packaged!!" and "local edit" are both 10 bytes long, so only the digest can tell them apart.
  const ManifestFile changed = manifest_entry("config/changed.toml", "packaged!!");
  // "mods/missing.jar" is listed twice and must be reported twice, as entries are not merged.
  // "not/yet/there.txt" has no parent folder either, which still counts as missing and not as an
  // error.
  const PackManifest manifest = manifest_of({
      manifest_entry("mods\\good.jar", "good content"),
      manifest_entry("mods/missing.jar", "m"),
      upper_digest,
      wrong_size,
      manifest_entry("not/yet/there.txt", "t"),
      changed,
      manifest_entry("mods/missing.jar", "m"),
  });

  auto report = verify_installation(game_.path(), manifest);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_THAT(report->verified, ElementsAre("mods\\good.jar", "mods/good.jar"));
  EXPECT_THAT(report->missing,
              ElementsAre("mods/missing.jar", "not/yet/there.txt", "mods/missing.jar"));
  // After the path come the expected and actual digests, then the expected and actual sizes. For
  // "mods/short.jar" the digests agree and the sizes 4 and 3 alone make the mismatch.
  EXPECT_THAT(
      report->mismatched,
      ElementsAre(
          FileMismatch{"mods/short.jar", sha256_hex("abc"), sha256_hex("abc"), 4, 3},
          FileMismatch{"config/changed.toml", changed.sha256, sha256_hex("local edit"), 10, 10}));
  EXPECT_FALSE(report->is_clean());
}

TEST_F(VerificationTest, HashesFilesLargerThanOneBuffer) {
  // The extra 17 bytes make the length no multiple of the buffer size for any buffer above 17
  // bytes, so the file ends in a partly filled one.
  std::string big(3 * kHashBufferSize + 17, '\0');
  // The pattern repeats every 251 bytes. Unless the buffer size is a multiple of that,
  // neighbouring buffers differ, and a dropped, repeated or swapped one changes the digest.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  write_file(game_ / "big.bin", big);
  auto report = verify_installation(game_.path(), manifest_of({manifest_entry("big.bin", big)}));
  ASSERT_TRUE(report);
  EXPECT_THAT(report->verified, ElementsAre("big.bin"));
}

TEST_F(VerificationTest, TheFirstErrorEndsTheCheckWithItsText) {
  write_file(game_ / "ok.txt", "ok");
  // A folder standing where a file is listed is neither missing nor mismatched; the attempt to
  // open it fails and ends the check.
  fs::create_directories(game_ / "folder.jar");
  fs::create_directory_symlink(outside_.path(), game_ / "escape");
  // A well-formed digest, so that in the path cases the path is what fails.
  const std::string good = sha256_hex("x");
  const fs::path r = root();
  struct Case {
    std::string name;
    ManifestFile bad;
    std::string text;
  };
  const Case cases[] = {
      {"absolute",
       {"/etc/passwd", good, 1},
       "invalid manifest path \"/etc/passwd\": path is absolute"},
      {"drive", {"C:\\x", good, 1}, "invalid manifest path \"C:\\\\x\": path is absolute"},
      {"parent",
       {"mods/../../x", good, 1},
       "invalid manifest path \"mods/../../x\": path contains a parent traversal component"},
      {"dot",
       {"./x", good, 1},
       "invalid manifest path \"./x\": path contains an empty or current-directory component"},
      {"empty component",
       {"mods//x", good, 1},
       "invalid manifest path \"mods//x\": path contains an empty or current-directory "
       "component"},
      {"empty", {"", good, 1}, "invalid manifest path \"\": path is empty"},
      {"symlink",
       {"escape/x.jar", good, 1},
       "manifest path \"escape/x.jar\" resolves outside the installation root: " +
           path_display(fs::canonical(outside_.path()))},
      // The digest is checked before the path is looked at.
      {"short digest",
       {"../x", good.substr(1), 1},
       "manifest file \"../x\" has an invalid SHA-256 value \"" + good.substr(1) + "\""},
      {"folder",
       {"folder.jar", good, 1},
       "failed to open file " + path_display(r / "folder.jar") + "\nПричина: Is a directory"},
  };
  for (const auto& c : cases) {
    // The bad entry sits between one that verifies and one that is missing. The call must still
    // return only the error, with no partial report.
    auto result = verify_installation(
        game_.path(),
        manifest_of({manifest_entry("ok.txt", "ok"), c.bad, manifest_entry("missing", "m")}));
    ASSERT_FALSE(result) << c.name;
    EXPECT_THAT(verification_error_chain(result.error()), StartsWith(c.text)) << c.name;
  }
}

}  // namespace
}  // namespace launcher_core
