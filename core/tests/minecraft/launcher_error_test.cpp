/*
 * Pins down the wording of launch errors and their diagnostic form. A table pairs error values
 * with the full text expected for them, causes included, and with the text of the error they wrap,
 * or nullopt when there is none; expect_error_rows does the comparing. A second test checks the
 * strings from debug(). The wrapped values come from literals and small helpers, so the rows show
 * how the texts of nested errors are joined without a real launch.
 */
#include "core/minecraft/launcher_error.hpp"

#include <gtest/gtest.h>

#include "core/tests/error_test_support.hpp"

namespace launcher_core {
namespace {

using namespace testing;

// A process runner error whose display text quotes its cause, which in turn has a cause.
StubError invalid_spec() {
  // The middle error's text stands word for word inside the outer one, so the joined message must
  // not show it twice. The text of PathListJoinError is new and has to follow as the reason.
  return StubError("invalid launch specification: classpath contains a path-list separator",
                   StubError("classpath contains a path-list separator", PathListJoinError{}));
}

// A cause's text goes on its own line after "Причина: " unless the text before it already holds
// it. InvalidMetadataUrl does not quote "empty host", so it gets that line; Memory already ends
// with its cause's text, so nothing follows.
TEST(VanillaLaunchErrorTexts, EveryVariantHandsOnWhatItWraps) {
  using E = VanillaLaunchError;
  // The download error quotes this URL, so it shows up in both text columns of the Acquisition
  // row.
  const Url jar = url("https://libraries.minecraft.net/a/b/1/b-1.jar");
  expect_error_rows<E>({
      {E::Authentication{TelegramAuthError::InvalidResponse},
       "Сервис входа вернул некорректный ответ.", "Сервис входа вернул некорректный ответ."},
      {E::Cancelled{}, "vanilla launch was cancelled", std::nullopt},
      {E::Memory{InvalidHeapMemory(4096, 2048)},
       "invalid heap settings: invalid heap range: min=4096, max=2048 MiB",
       "invalid heap range: min=4096, max=2048 MiB"},
      {E::VersionCatalog{VersionCatalogError::TooLarge{100}},
       "failed to fetch Minecraft version catalog: version catalog exceeds the 100 byte limit",
       "version catalog exceeds the 100 byte limit"},
      {E::VersionResolve{UnknownVersion("1.99")},
       "failed to resolve Minecraft version: Minecraft version 1.99 is not in the catalog",
       "Minecraft version 1.99 is not in the catalog"},
      {E::InvalidMetadataUrl{"1.21.1", "https://", url_error()},
       "version 1.21.1 has an invalid metadata URL\nПричина: empty host", "empty host"},
      {E::VersionMetadata{VersionMetadataError::InvalidJson{json_error()}},
       "failed to fetch Minecraft version metadata: version metadata contains invalid "
       "JSON\nПричина: expected value at line 1 column 5",
       "version metadata contains invalid JSON"},
      {E::MissingJavaVersion{"1.21.1"},
       "version 1.21.1 does not declare a required Java major version", std::nullopt},
      // The Java error's text is contained, so the chain skips it.
      {E::Java{StubError("Java 21 was not found")}, "Java discovery failed: Java 21 was not found",
       "Java 21 was not found"},
      // The two wrapped errors are skipped as contained; the HTTP client error is added.
      {E::Acquisition{AcquisitionError::Download{DownloadError::Request{jar, http_error()}}},
       "vanilla runtime acquisition failed: runtime file download failed: failed to download "
       "https://libraries.minecraft.net/a/b/1/b-1.jar\nПричина: error trying to connect: "
       "connection refused",
       "runtime file download failed: failed to download "
       "https://libraries.minecraft.net/a/b/1/b-1.jar"},
      {E::RuntimePreparation{RuntimePreparationError::IncompleteRuntime{
           RuntimeValidationResult{{MissingComponent::AssetsRoot{path("/g/assets")}}}}},
       "vanilla runtime preparation failed: vanilla runtime is missing 1 required component(s)",
       "vanilla runtime is missing 1 required component(s)"},
      {E::RuntimePreparationTask{join_error()},
       "runtime preparation task failed: task failed: worker panicked",
       "task failed: worker panicked"},
      {E::Process{invalid_spec()},
       "Minecraft process launch failed: invalid launch specification: classpath contains a "
       "path-list separator\nПричина: path segment contains `\"`",
       "invalid launch specification: classpath contains a path-list separator"},
  });
}

// A variant around one unnamed value prints it in parentheses, one with named fields prints braces
// and field names, and wrapped values follow the same form inside.
TEST(VanillaLaunchErrorTexts, DiagnosticForms) {
  using E = VanillaLaunchError;
  // The URL error appears as its variant name EmptyHost, not as the "empty host" of the display
  // text.
  EXPECT_EQ(
      VanillaLaunchError(E::InvalidMetadataUrl{"1.21.1", "https://", url_error()}).debug(),
      "InvalidMetadataUrl { version_id: \"1.21.1\", value: \"https://\", source: EmptyHost }");
  EXPECT_EQ(VanillaLaunchError(E::Authentication{TelegramAuthError::Network}).debug(),
            "Authentication(Network)");
  EXPECT_EQ(VanillaLaunchError(E::Memory{InvalidHeapMemory(1, 0)}).debug(),
            "Memory(InvalidHeapMemory { min_memory_mib: 1, max_memory_mib: 0 })");
  EXPECT_EQ(VanillaLaunchError(E::Java{StubError("x")}).debug(), "Java(Stub(\"x\"))");
}

}  // namespace
}  // namespace launcher_core
