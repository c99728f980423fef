/*
 * Checks the texts of NeoForgeLaunchError without running a launch. The first test builds errors
 * by hand and compares each with two expected texts: the full message, and the text of the error
 * it carries, or nullopt where it carries none. The second test covers the separate debug form.
 * The stub helpers supply fixed causes such as "empty host" or "disk on fire", so the expected
 * strings can be written out in full.
 */
#include <gtest/gtest.h>

#include "core/minecraft/neoforge/launch_error.hpp"
#include "core/tests/error_test_support.hpp"

namespace launcher_core {
namespace {

using namespace testing;

// A row holds the error, its message and the text of its carried error. A message is normally a
// prefix for the failed step followed by the carried text; Authentication has no prefix, so both
// of its texts are equal.
TEST(NeoForgeLaunchErrorTexts, EveryVariantHandsOnWhatItCarries) {
  using E = NeoForgeLaunchError;
  // Shared by the Acquisition and Installer rows: the same failed request passes through two
  // different wrappers, so these rows show which words come from the wrapper and which from the
  // download error.
  const Url jar = url("https://libraries.minecraft.net/a/b/1/b-1.jar");
  // A deeper cause goes on a second line after "Причина: ", and the third column leaves it out.
  // For VersionCatalog the message ends with the JSON parser's text, while the carried text stops
  // at "contains invalid JSON". NativeExtraction has no second line, because its carried text
  // already includes the I/O reason.
  expect_error_rows<E>({
      {E::Authentication{TelegramAuthError::InvalidResponse},
       "Сервис входа вернул некорректный ответ.", "Сервис входа вернул некорректный ответ."},
      {E::Cancelled{}, "NeoForge launch was cancelled", std::nullopt},
      {E::VersionCatalog{VersionCatalogError::InvalidJson{json_error()}},
       "failed to fetch Minecraft version catalog: version catalog contains invalid JSON\nПричина: "
       "expected value at line 1 column 5",
       "version catalog contains invalid JSON"},
      {E::VersionResolve{UnknownVersion("1.99")},
       "failed to resolve Minecraft version: Minecraft version 1.99 is not in the catalog",
       "Minecraft version 1.99 is not in the catalog"},
      {E::InvalidMetadataUrl{"1.21.1", url_error()},
       "version 1.21.1 has an invalid metadata URL\nПричина: empty host", "empty host"},
      {E::VersionMetadata{VersionMetadataError::Sha1Mismatch{"aa", "bb"}},
       "failed to fetch Minecraft version metadata: version metadata SHA-1 mismatch: expected aa, "
       "got bb",
       "version metadata SHA-1 mismatch: expected aa, got bb"},
      {E::Java{StubError("Java 21 was not found")}, "Java discovery failed: Java 21 was not found",
       "Java 21 was not found"},
      // A failed download names the HTTP client's reason on the next line, as in the vanilla
      // flow.
      {E::Acquisition{AcquisitionError::Download{DownloadError::Request{jar, http_error()}}},
       "vanilla runtime acquisition failed: runtime file download failed: failed to download "
       "https://libraries.minecraft.net/a/b/1/b-1.jar\nПричина: error trying to connect: "
       "connection refused",
       "runtime file download failed: failed to download "
       "https://libraries.minecraft.net/a/b/1/b-1.jar"},
      {E::Installer{NeoForgeError::Download{DownloadError::Request{jar, http_error()}}},
       "NeoForge runtime preparation failed: NeoForge artifact download failed: failed to "
       "download https://libraries.minecraft.net/a/b/1/b-1.jar\nПричина: error trying to "
       "connect: connection refused",
       "NeoForge artifact download failed: failed to download "
       "https://libraries.minecraft.net/a/b/1/b-1.jar"},
      {E::Installer{NeoForgeError::Cancelled{}},
       "NeoForge runtime preparation failed: NeoForge preparation was cancelled",
       "NeoForge preparation was cancelled"},
      // Two causes are walked: the profile error (contained) and its URL parse error.
      {E::Metadata{InstallProfileError::InvalidLibraryUrl{"a:b:1", url_error()}},
       "NeoForge metadata is invalid: NeoForge library a:b:1 has an invalid URL\nПричина: empty "
       "host",
       "NeoForge library a:b:1 has an invalid URL"},
      {E::NativeExtraction{NativeExtractionError::OpenArchive{path("/g/n.jar"), io_error()}},
       "failed to extract Minecraft native libraries: failed to open native archive /g/n.jar: disk "
       "on fire",
       "failed to open native archive /g/n.jar: disk on fire"},
      {E::LaunchSpec{LaunchSpecError::InvalidClasspath{PathListJoinError{}}},
       "failed to build NeoForge LaunchSpec: Minecraft classpath contains a path-list "
       "separator\nПричина: path segment contains `\"`",
       "Minecraft classpath contains a path-list separator"},
      {E::InvalidMemory{4096, 2048}, "invalid RAM range: minMemory=4096, maxMemory=2048",
       std::nullopt},
      {E::ConflictingMemoryArgument{std::string(E::kBackendJvmArgs), "-Xmx2G"},
       "backend jvmArgs contains conflicting memory argument -Xmx2G", std::nullopt},
      {E::ConflictingMemoryArgument{std::string(E::kDistributionMetadata), "-Xms1G"},
       "distribution metadata contains conflicting memory argument -Xms1G", std::nullopt},
      {E::Process{StubError("process supervisor stopped without a result")},
       "NeoForge process launch failed: process supervisor stopped without a result",
       "process supervisor stopped without a result"},
  });
}

// The debug form names the variant and its contents in place of the readable sentence.
TEST(NeoForgeLaunchErrorTexts, DiagnosticForms) {
  using E = NeoForgeLaunchError;
  // The two values differ, so swapped fields would show: 1 has to appear as min_memory and 2 as
  // max_memory.
  EXPECT_EQ(NeoForgeLaunchError(E::InvalidMemory{1, 2}).debug(),
            "InvalidMemory { min_memory: 1, max_memory: 2 }");
  // A wrapper puts the inner variant in parentheses, and an inner variant without data is printed
  // as its bare name, with no braces.
  EXPECT_EQ(NeoForgeLaunchError(E::Installer{NeoForgeError::NonUnicodePath{}}).debug(),
            "Installer(NonUnicodePath)");
}

}  // namespace
}  // namespace launcher_core
