/*
 * Pins the exact wording that download errors produce, both the text shown to users and the debug
 * form. A table pairs each error value with its full message and the text of its underlying cause,
 * and a second test compares debug strings for a few variants. The strings are compared whole, so
 * changing a message means changing its row here.
 */
#include "core/minecraft/download_error.hpp"

#include <gtest/gtest.h>

#include "core/tests/error_test_support.hpp"

namespace launcher_core {
namespace {

using namespace testing;

TEST(DownloadErrorTexts, EveryVariant) {
  using E = DownloadError;
  // The same URL and target path are reused across rows, so that the rows differ in the variant
  // under test and its wording.
  const Url jar = url("https://libraries.minecraft.net/a/b/1/b-1.jar");
  const auto target = path("/games/q/libraries/a/b/1/b-1.jar");
  // Each row holds the error, the complete message, and the cause's own text, or nullopt where the
  // error wraps nothing. Request is the row whose cause goes on a separate line, since its own
  // text names just the URL.
  expect_error_rows<E>({
      {E::InvalidSha1{AssetError::InvalidSha1{"xyz"}},
       "invalid expected SHA-1: invalid asset SHA-1 xyz", "invalid asset SHA-1 xyz"},
      {E::Request{jar, http_error()},
       "failed to download https://libraries.minecraft.net/a/b/1/b-1.jar\nПричина: error trying "
       "to connect: connection refused",
       "error trying to connect: connection refused"},
      {E::HttpStatus{jar, HttpStatus{404}},
       "download https://libraries.minecraft.net/a/b/1/b-1.jar returned 404 Not Found",
       std::nullopt},
      // The I/O variants show their cause in their own text, so the chain adds nothing.
      {E::MakeDirectory{path("/games/q/libraries/a"), io_error()},
       "failed to create download directory /games/q/libraries/a: disk on fire", "disk on fire"},
      {E::CreateTemporaryFile{target, io_error()},
       "failed to create temporary file near /games/q/libraries/a/b/1/b-1.jar: disk on fire",
       "disk on fire"},
      {E::ReadExisting{target, io_error()},
       "failed to verify existing file /games/q/libraries/a/b/1/b-1.jar: disk on fire",
       "disk on fire"},
      {E::WriteTemporaryFile{path("/games/q/libraries/a/b/1/.tmpX1"), io_error()},
       "failed to write temporary download /games/q/libraries/a/b/1/.tmpX1: disk on fire",
       "disk on fire"},
      {E::SyncTemporaryFile{path("/games/q/libraries/a/b/1/.tmpX1"), io_error()},
       "failed to sync temporary download /games/q/libraries/a/b/1/.tmpX1: disk on fire",
       "disk on fire"},
      // Only the sizes are shown, even when only the digests differ.
      {E::ContentMismatch{"aa", "bb", 100, 100},
       "downloaded content mismatch: expected 100 bytes, got 100 bytes", std::nullopt},
      {E::Persist{target, io_error()},
       "failed to atomically replace /games/q/libraries/a/b/1/b-1.jar: disk on fire",
       "disk on fire"},
      {E::FilesystemTask{join_error()},
       "download filesystem task failed: task failed: worker panicked",
       "task failed: worker panicked"},
      {E::Cancelled{}, "runtime download was cancelled", std::nullopt},
  });
}

TEST(DownloadErrorTexts, DiagnosticFormsShowWhatTheTextLeavesOut) {
  using E = DownloadError;
  // The sizes differ by one here, and both digests must appear, since the user text omits them.
  EXPECT_EQ(DownloadError(E::ContentMismatch{"aa", "bb", 100, 99}).debug(),
            "ContentMismatch { expected_sha1: \"aa\", actual_sha1: \"bb\", expected_size: 100, "
            "actual_size: 99 }");
  // The name appears twice because the outer variant wraps an asset error of the same name.
  EXPECT_EQ(DownloadError(E::InvalidSha1{AssetError::InvalidSha1{"xyz"}}).debug(),
            "InvalidSha1(InvalidSha1 { value: \"xyz\" })");
  // The nested part is taken from the join error itself, so its debug wording is not fixed here.
  EXPECT_EQ(DownloadError(E::FilesystemTask{join_error()}).debug(),
            "FilesystemTask { source: " + join_error().debug() + " }");
  EXPECT_EQ(DownloadError(E::Cancelled{}).debug(), "Cancelled");
}

}  // namespace
}  // namespace launcher_core
