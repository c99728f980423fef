/*
 * Pins the texts of the mods synchronization errors, from the request for the archive through its
 * checks and extraction to the commit and rollback. A table compares error values with their full
 * text and direct cause, and a second test covers the debug form. Causes come from shared helpers
 * with a fixed text. A changed word in a message shows up here as a failed row.
 */
#include "core/install/mods_error.hpp"

#include <gtest/gtest.h>

#include "core/tests/error_test_support.hpp"

namespace launcher_core {
namespace {

using namespace testing;

// Limits and counts are printed as plain numbers: 10001 entries against a maximum of 10000, and
// byte limits without units being converted. A new variant needs a row of its own here, as nothing
// in the table adds one by itself.
TEST(ModsSyncErrorTexts, EveryVariant) {
  using E = ModsSyncError;
  // Shared by the request and status rows, whose texts both name the full address.
  const Url archive = url("https://launcher.example.com/files/mods.zip");
  // A row holds the error, the expected text and the direct cause's text. Where there is a cause,
  // it follows on a second line; where the third value is nullopt, the text is a single line, as
  // with HttpStatus, which adds the code and its reason phrase instead.
  expect_error_rows<E>({
      {E::Cancelled{}, "mods synchronization was cancelled", std::nullopt},
      {E::CreateDataDirectory{path("/data/game"), io_error()},
       "failed to prepare launcher data directory /data/game\nПричина: disk on fire",
       "disk on fire"},
      {E::ReadState{path("/data/game/state.json"), io_error()},
       "failed to read launcher state /data/game/state.json\nПричина: disk on fire",
       "disk on fire"},
      {E::Request{archive, http_error()},
       "failed to request mods archive from https://launcher.example.com/files/mods.zip"
       "\nПричина: error trying to connect: connection refused",
       "error trying to connect: connection refused"},
      {E::HttpStatus{archive, HttpStatus{403}},
       "mods archive request for https://launcher.example.com/files/mods.zip returned 403 "
       "Forbidden",
       std::nullopt},
      {E::ArchiveTooLarge{1073741824}, "mods archive exceeds the 1073741824 byte size limit",
       std::nullopt},
      {E::CreateTemporaryFile{path("/data/game"), io_error()},
       "failed to create a temporary file in /data/game\nПричина: disk on fire", "disk on fire"},
      {E::WriteArchive{path("/data/game/.tmpA"), io_error()},
       "failed to write temporary mods archive /data/game/.tmpA\nПричина: disk on fire",
       "disk on fire"},
      {E::ExtractionTask{join_error()},
       "mods extraction task failed\nПричина: task failed: worker panicked",
       "task failed: worker panicked"},
      {E::InvalidArchive{zip_error()},
       "mods archive is invalid\nПричина: invalid Zip archive: no end of central directory",
       "invalid Zip archive: no end of central directory"},
      {E::TooManyEntries{10001, 10000}, "mods archive contains 10001 entries; maximum is 10000",
       std::nullopt},
      // Entry names are shown plain, not quoted.
      {E::UnsafeEntry{"../evil \"x\".jar"}, "mods archive entry is unsafe: ../evil \"x\".jar",
       std::nullopt},
      {E::SymlinkEntry{"mods/link"}, "mods archive contains a symlink-like entry: mods/link",
       std::nullopt},
      {E::SpecialEntry{"mods/fifo"},
       "mods archive contains an unsupported special entry: mods/fifo", std::nullopt},
      {E::MixedLayout{}, "mods archive mixes root files with a mods/ directory", std::nullopt},
      {E::ExtractedTooLarge{2147483648}, "extracted mods exceed the 2147483648 byte size limit",
       std::nullopt},
      {E::CreateStaging{path("/data/game"), io_error()},
       "failed to create mods staging directory in /data/game\nПричина: disk on fire",
       "disk on fire"},
      {E::WriteEntry{path("/data/game/.mods-staging-1/a.jar"), io_error()},
       "failed to write extracted entry /data/game/.mods-staging-1/a.jar\nПричина: disk on fire",
       "disk on fire"},
      {E::SerializeState{json::JsonError("number out of range")},
       "failed to serialize launcher state\nПричина: number out of range", "number out of range"},
      {E::Commit{"mods directory", path("/data/game/mods"), io_error()},
       "failed to commit mods directory at /data/game/mods\nПричина: disk on fire", "disk on fire"},
      {E::Rollback{"mods directory", path("/data/game/.mods-backup-1"), io_error()},
       "failed to roll back mods directory; recovery backup remains at "
       "/data/game/.mods-backup-1\nПричина: disk on fire",
       "disk on fire"},
  });
}

// Covers the three shapes in use: a named field, a single unnamed cause, and several named fields
// with a cause among them.
TEST(ModsSyncErrorTexts, DiagnosticForms) {
  using E = ModsSyncError;
  // The debug form quotes and escapes the entry name, so one backslash is printed as two. The text
  // for people shows the same name unchanged.
  EXPECT_EQ(ModsSyncError(E::UnsafeEntry{"a\\b"}).debug(), "UnsafeEntry { entry: \"a\\\\b\" }");
  // The cause is asked for its own debug form, so this check holds even if that wording changes.
  EXPECT_EQ(ModsSyncError(E::InvalidArchive{zip_error()}).debug(),
            "InvalidArchive(" + zip_error().debug() + ")");
  // Fields appear in the order they are given, with the backup path in quotes like any other
  // string.
  EXPECT_EQ(ModsSyncError(E::Rollback{"mods", path("/b"), io_error()}).debug(),
            "Rollback { operation: \"mods\", backup: \"/b\", source: " + io_error().debug() + " }");
}

}  // namespace
}  // namespace launcher_core
