/*
 * Fixes the exact wording of the errors met while a launch is prepared. Most tests feed rows to
 * expect_error_rows, each row holding an error value, its full text and the text of its direct
 * cause, or nullopt when it has none. The error types nest, with placeholder errors inside launch
 * specification errors and those inside runtime preparation errors, so a changed inner text also
 * breaks the rows of the outer types. Separate checks compare the diagnostic form from debug() and
 * debug_value(), which names fields the text leaves out.
 */
#include "core/minecraft/launch_error.hpp"

#include <gtest/gtest.h>

#include "core/tests/error_test_support.hpp"

namespace launcher_core {
namespace {

using namespace testing;

// The text is for reading and carries the unit; the diagnostic form gives the type and its field
// names instead, without a unit.
TEST(InvalidHeapMemoryTexts, TextAndDiagnosticForm) {
  expect_error_rows<InvalidHeapMemory>({
      {InvalidHeapMemory(4096, 2048), "invalid heap range: min=4096, max=2048 MiB", std::nullopt},
  });
  EXPECT_EQ(InvalidHeapMemory(4096, 2048).debug(),
            "InvalidHeapMemory { min_memory_mib: 4096, max_memory_mib: 2048 }");
}

// The errors hold the bare name, and the message puts the ${ } back around it. An unclosed
// placeholder carries no name, since its end was not found.
TEST(PlaceholderErrorTexts, EveryVariant) {
  using E = PlaceholderError;
  expect_error_rows<E>({
      {E::UnknownPlaceholder{"auth_player_name"}, "unknown placeholder ${auth_player_name}",
       std::nullopt},
      {E::MissingValue{"auth_player_name"}, "placeholder ${auth_player_name} has no value",
       std::nullopt},
      {E::UnclosedPlaceholder{}, "placeholder is missing a closing brace", std::nullopt},
  });
}

TEST(LaunchSpecErrorTexts, EveryVariant) {
  using E = LaunchSpecError;
  // The second column is the text of the whole chain. A cause already contained in the message is
  // not repeated, as in the Placeholder row; one that is absent follows on its own line after
  // "Причина: " (cause), as in the InvalidClasspath row.
  expect_error_rows<E>({
      {E::JavaVersionMismatch{21, 17}, "Minecraft requires Java 21, but Java 17 was provided",
       std::nullopt},
      {E::InvalidLibraryPath{"a:b:1", "../b.jar"},
       "library a:b:1 has unsafe artifact path ../b.jar", std::nullopt},
      // The path-list join error is not in the text; the chain adds it.
      {E::InvalidClasspath{PathListJoinError{}},
       "Minecraft classpath contains a path-list separator\nПричина: path segment contains `\"`",
       "path segment contains `\"`"},
      {E::Placeholder{PlaceholderError::UnclosedPlaceholder{}},
       "failed to expand argument: placeholder is missing a closing brace",
       "placeholder is missing a closing brace"},
      {E::InvalidLegacyArguments{"unterminated quote"},
       "invalid legacy minecraftArguments: unterminated quote", std::nullopt},
  });
}

// Variants that wrap a failed operation end in the text of that failure and also give it as their
// cause. Those that refuse an archive entry or an artifact path found the problem themselves, so
// they have no cause.
TEST(NativeExtractionErrorTexts, EveryVariant) {
  using E = NativeExtractionError;
  const auto natives = path("/games/q/versions/1.12.2/natives");
  const auto archive = path("/games/q/libraries/lwjgl-natives-windows.jar");
  // In the Rollback row the two I/O errors get different texts, so swapping them in the message or
  // taking the wrong one as cause would fail the row. CleanupBackup is still an error with a
  // cause, although its text says that the new natives are valid.
  expect_error_rows<E>({
      {E::MissingNativeArtifact{"org.lwjgl:lwjgl:3", "natives-windows"},
       "library org.lwjgl:lwjgl:3 has no artifact for native classifier natives-windows",
       std::nullopt},
      {E::InvalidNativeArtifactPath{"org.lwjgl:lwjgl:3", "../n.jar"},
       "library org.lwjgl:lwjgl:3 has unsafe native artifact path ../n.jar", std::nullopt},
      {E::CreateStaging{natives, io_error()},
       "failed to create native staging directory near /games/q/versions/1.12.2/natives: disk on "
       "fire",
       "disk on fire"},
      {E::OpenArchive{archive, io_error()},
       "failed to open native archive /games/q/libraries/lwjgl-natives-windows.jar: disk on fire",
       "disk on fire"},
      {E::InvalidArchive{archive, zip_error()},
       "native archive /games/q/libraries/lwjgl-natives-windows.jar is not a valid ZIP/JAR: "
       "invalid Zip archive: no end of central directory",
       "invalid Zip archive: no end of central directory"},
      {E::UnsafeEntry{archive, "../lwjgl.dll"},
       "native archive /games/q/libraries/lwjgl-natives-windows.jar contains unsafe entry "
       "../lwjgl.dll",
       std::nullopt},
      {E::SymlinkEntry{archive, "lwjgl.dll"},
       "native archive /games/q/libraries/lwjgl-natives-windows.jar contains symlink entry "
       "lwjgl.dll",
       std::nullopt},
      {E::WriteEntry{path("/games/q/versions/1.12.2/natives/lwjgl.dll"), io_error()},
       "failed to extract native file /games/q/versions/1.12.2/natives/lwjgl.dll: disk on fire",
       "disk on fire"},
      {E::Commit{natives, io_error()},
       "failed to commit prepared natives directory /games/q/versions/1.12.2/natives: disk on fire",
       "disk on fire"},
      // Both failures are shown, the commit failure first; only that one is the cause.
      {E::Rollback{natives, path("/games/q/versions/1.12.2/natives.bak"), io_error("rename failed"),
                   io_error("restore failed")},
       "failed to commit /games/q/versions/1.12.2/natives (rename failed) and restore backup "
       "/games/q/versions/1.12.2/natives.bak (restore failed)",
       "rename failed"},
      {E::CleanupBackup{path("/games/q/versions/1.12.2/natives.bak"), io_error()},
       "new natives are valid, but old backup /games/q/versions/1.12.2/natives.bak could not be "
       "removed: disk on fire",
       "disk on fire"},
  });
}

TEST(NativeSelectionErrorTexts, EveryVariant) {
  using E = NativeSelectionError;
  // The wrapping variant puts its own prefix before the unchanged extraction text, so the library
  // and classifier are still named in the outer message.
  expect_error_rows<E>({
      // The same text as LaunchSpecError::InvalidLibraryPath for the same fields.
      {E::InvalidLibraryArtifactPath{"a:b:1", "../b.jar"},
       "library a:b:1 has unsafe artifact path ../b.jar", std::nullopt},
      {E::NativeSelection{NativeExtractionError::MissingNativeArtifact{"a:b:1", "natives-linux"}},
       "failed to resolve native archives: library a:b:1 has no artifact for native classifier "
       "natives-linux",
       "library a:b:1 has no artifact for native classifier natives-linux"},
  });
}

TEST(RuntimePreparationErrorTexts, EveryVariant) {
  using E = RuntimePreparationError;
  using C = MissingComponent;
  // Three different kinds of component, to show that the message counts entries whatever their
  // kind. It does not list them; the diagnostic form tested below does.
  const RuntimeValidationResult three{{C::ClientJar{path("/g/versions/1.21.1/1.21.1.jar")},
                                       C::Library{"a:b:1", path("/g/libraries/b-1.jar")},
                                       C::AssetsRoot{path("/g/assets")}}};
  // The last column is the direct cause, not the root one: for NativeExtraction it is the staging
  // error, not "disk on fire". In the LaunchSpec row the classpath error is already part of the
  // message, so only the path-list join error below it is added on a line of its own.
  expect_error_rows<E>({
      {E::Validation{NativeSelectionError::InvalidLibraryArtifactPath{"a:b:1", "../b.jar"}},
       "runtime validation failed: library a:b:1 has unsafe artifact path ../b.jar",
       "library a:b:1 has unsafe artifact path ../b.jar"},
      // The literal "(s)" whatever the count.
      {E::IncompleteRuntime{three}, "vanilla runtime is missing 3 required component(s)",
       std::nullopt},
      {E::IncompleteRuntime{RuntimeValidationResult{{C::AssetsRoot{path("/g/assets")}}}},
       "vanilla runtime is missing 1 required component(s)", std::nullopt},
      // The I/O error further down the chain is already in the text.
      {E::NativeExtraction{NativeExtractionError::CreateStaging{path("/g/n"), io_error()}},
       "native extraction failed: failed to create native staging directory near /g/n: disk on "
       "fire",
       "failed to create native staging directory near /g/n: disk on fire"},
      {E::LaunchSpec{LaunchSpecError::InvalidClasspath{PathListJoinError{}}},
       "failed to build LaunchSpec: Minecraft classpath contains a path-list separator\nПричина: "
       "path segment contains `\"`",
       "Minecraft classpath contains a path-list separator"},
  });
}

TEST(RuntimePreparationErrorTexts, IncompleteRuntimeDiagnosticFormListsEveryEntry) {
  using C = MissingComponent;
  // One entry of each kind used in these tests, since each prints other fields: a library its name
  // and path, a native jar its classifier too. The order in the output is the order given here.
  const RuntimePreparationError error = RuntimePreparationError::IncompleteRuntime{
      {{C::ClientJar{path("/g/c.jar")}, C::Library{"a:b:1", path("/g/b.jar")},
        C::NativeJar{"c:d:2", "natives-windows", path("/g/d.jar")}, C::AssetsRoot{path("/g/a")}}}};
  EXPECT_EQ(error.debug(),
            "IncompleteRuntime(RuntimeValidationResult { missing_components: [ClientJar { path: "
            "\"/g/c.jar\" }, Library { library_name: \"a:b:1\", path: \"/g/b.jar\" }, NativeJar { "
            "library_name: \"c:d:2\", classifier: \"natives-windows\", path: \"/g/d.jar\" }, "
            "AssetsRoot { path: \"/g/a\" }] })");
  // The result can also be printed without an error around it, and an empty list prints as [].
  EXPECT_EQ(debug_value(RuntimeValidationResult{}),
            "RuntimeValidationResult { missing_components: [] }");
}

// The error chain follows only the commit failure, so the diagnostic form must show the rollback
// failure as a field of its own.
TEST(NativeExtractionErrorTexts, RollbackDiagnosticFormKeepsBothFailures) {
  const NativeExtractionError error = NativeExtractionError::Rollback{
      path("/n"), path("/n.bak"), io_error("rename failed"), io_error("restore failed")};
  // The nested parts are taken from io_error itself instead of being written out, so this test
  // fixes the field order and names of Rollback but not the diagnostic form of an I/O error.
  EXPECT_EQ(error.debug(), "Rollback { destination: \"/n\", backup: \"/n.bak\", commit_source: " +
                               io_error("rename failed").debug() +
                               ", rollback_source: " + io_error("restore failed").debug() + " }");
}

}  // namespace
}  // namespace launcher_core
