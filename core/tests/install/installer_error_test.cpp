/*
 * Pins the wording of the installer's errors in two forms, the text meant for people and the debug
 * form. A table pairs error values with their expected text and the text of their direct cause,
 * and a second test compares debug strings. Helpers such as io_error() and join_error() supply
 * causes with a known text, so the expected strings can be written out in full.
 */
#include "core/install/installer_error.hpp"

#include <gtest/gtest.h>

#include "core/tests/error_test_support.hpp"

namespace launcher_core {
namespace {

using namespace testing;

TEST(InstallErrorTexts, EveryVariant) {
  using E = InstallError;
  const auto target = path("/games/q/mods/a.jar");
  // A row holds the error, its text with added causes on their own lines, and the direct cause's
  // text, or nullopt if there is none. A cause already quoted in the error's text is not repeated
  // below it, as with UnsafeTarget. ContentMismatch takes both digests before both sizes but
  // prints them in pairs: 100 bytes/aa11, then 99 bytes/bb22.
  expect_error_rows<E>({
      {E::UnsafeTarget{VerificationError::PathEscapesRoot{"mods/link/a.jar", path("/etc/a.jar")}},
       "unsafe installation path: manifest path \"mods/link/a.jar\" resolves outside the "
       "installation root: /etc/a.jar",
       "manifest path \"mods/link/a.jar\" resolves outside the installation root: /etc/a.jar"},
      {E::MissingManifestEntry{"mods/\"b\".jar"},
       "verification references an unknown manifest file \"mods/\\\"b\\\".jar\"", std::nullopt},
      {E::TotalSizeOverflow{}, "total installation size overflowed u64", std::nullopt},
      {E::CreateParentDirectory{path("/games/q/mods"), io_error()},
       "failed to create installation directory /games/q/mods\nПричина: disk on fire",
       "disk on fire"},
      {E::CreateTemporaryFile{path("/games/q/mods"), io_error()},
       "failed to create a temporary file in /games/q/mods\nПричина: disk on fire", "disk on fire"},
      // The source error is contained in the text and skipped; its I/O cause is added.
      {E::Source{SourceError::OpenFile{path("/pack/a.jar"), io_error()}},
       "file source failed: failed to open source file /pack/a.jar\nПричина: disk on fire",
       "failed to open source file /pack/a.jar"},
      {E::ReadSource{"mods/a.jar", io_error()},
       "failed to read source data for \"mods/a.jar\"\nПричина: disk on fire", "disk on fire"},
      {E::WriteTemporaryFile{path("/games/q/mods/.tmp1"), io_error()},
       "failed to write temporary file /games/q/mods/.tmp1\nПричина: disk on fire", "disk on fire"},
      {E::SyncTemporaryFile{path("/games/q/mods/.tmp1"), io_error()},
       "failed to sync temporary file /games/q/mods/.tmp1\nПричина: disk on fire", "disk on fire"},
      {E::ContentMismatch{"mods/a.jar", "aa11", "bb22", 100, 99},
       "source data for \"mods/a.jar\" does not match manifest: expected 100 bytes/aa11, got 99 "
       "bytes/bb22",
       std::nullopt},
      {E::PersistFile{target, io_error()},
       "failed to atomically replace /games/q/mods/a.jar\nПричина: disk on fire", "disk on fire"},
      // The task join error is not in the text; the chain adds it as its own line.
      {E::FilesystemTask{join_error()},
       "installation filesystem task failed\nПричина: task failed: worker panicked",
       "task failed: worker panicked"},
      {E::Cancelled{}, "installation was cancelled", std::nullopt},
  });
}

TEST(InstallErrorTexts, DiagnosticForms) {
  using E = InstallError;
  // A single unnamed value is shown in parentheses, and nesting repeats the form: Source around
  // LocalTask around the join error.
  EXPECT_EQ(InstallError(E::Source{SourceError::LocalTask{TaskJoinError::cancelled()}}).debug(),
            "Source(LocalTask(" + TaskJoinError::cancelled().debug() + "))");
  // Named fields are shown in braces, the path in quotes and the cause in its own debug form.
  EXPECT_EQ(InstallError(E::CreateTemporaryFile{path("/g"), io_error()}).debug(),
            "CreateTemporaryFile { directory: \"/g\", source: " + io_error().debug() + " }");
  // A variant without data is just its name, with no brackets.
  EXPECT_EQ(InstallError(E::TotalSizeOverflow{}).debug(), "TotalSizeOverflow");
}

}  // namespace
}  // namespace launcher_core
