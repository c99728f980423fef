/*
 * Pins the exact wording of two error families, one for fetching version metadata and one for
 * planning and downloading a version's files. Table rows pair an error value with its full text
 * and with the text of the error it wraps, or nullopt when it wraps none. The sample causes come
 * from shared helpers such as http_error and json_error, so the same cause texts recur in both
 * tables. A last test covers the debug forms, which are built separately from the messages.
 */
#include "core/minecraft/acquisition_error.hpp"

#include <gtest/gtest.h>

#include "core/tests/error_test_support.hpp"

namespace launcher_core {
namespace {

using namespace testing;

// A cause that the variant's own message leaves out follows on a new line after "Причина: ", as
// for Request and InvalidJson. The status row expects code 500 with its reason phrase, and the
// SHA-1 rows echo the given values unchanged, even when they are no digests.
TEST(VersionMetadataErrorTexts, EveryVariant) {
  using E = VersionMetadataError;
  const Url meta = url("https://piston-meta.mojang.com/v1/packages/ab/1.21.1.json");
  expect_error_rows<E>({
      {E::Request{meta, http_error()},
       "failed to fetch version metadata from "
       "https://piston-meta.mojang.com/v1/packages/ab/1.21.1.json\nПричина: error trying to "
       "connect: connection refused",
       "error trying to connect: connection refused"},
      {E::HttpStatus{meta, HttpStatus{500}},
       "version metadata request for https://piston-meta.mojang.com/v1/packages/ab/1.21.1.json "
       "returned 500 Internal Server Error",
       std::nullopt},
      {E::TooLarge{8388608}, "version metadata exceeds the 8388608 byte limit", std::nullopt},
      {E::InvalidSha1{"not-hex"}, "version metadata has invalid SHA-1 not-hex", std::nullopt},
      {E::Sha1Mismatch{"aaaa", "bbbb"}, "version metadata SHA-1 mismatch: expected aaaa, got bbbb",
       std::nullopt},
      {E::InvalidJson{json_error()},
       "version metadata contains invalid JSON\nПричина: expected value at line 1 column 5",
       "expected value at line 1 column 5"},
  });
}

// Some variants build the cause into their own message, as ReadAssetIndex does with ": disk on
// fire". Those rows expect no "Причина" line, which would only say the same thing twice.
// InvalidUrl and InvalidAssetIndex do not quote their cause, so they get the line.
TEST(AcquisitionErrorTexts, EveryVariant) {
  using E = AcquisitionError;
  const Url jar = url("https://libraries.minecraft.net/a/b/1/b-1.jar");
  expect_error_rows<E>({
      {E::InvalidConcurrency{}, "acquisition concurrency must be greater than zero", std::nullopt},
      {E::MissingDownloadMetadata{"client", "downloads.client"},
       "client is missing download field downloads.client", std::nullopt},
      // The rejected URL is not shown; the parse error's own text is the only hint.
      {E::InvalidUrl{"library a:b:1", "https://", url_error()},
       "library a:b:1 contains an invalid download URL\nПричина: empty host", "empty host"},
      {E::UnsafeLibraryPath{"a:b:1", "../../evil.jar"},
       "library a:b:1 has unsafe download path ../../evil.jar", std::nullopt},
      {E::InvalidAssetIndexId{"../17"}, "unsafe asset index id ../17", std::nullopt},
      {E::UnsafeVersionId{"../1.21.1"}, "unsafe version id ../1.21.1", std::nullopt},
      {E::InvalidAsset{AssetError::InvalidSha1{"xyz"}},
       "invalid asset object: invalid asset SHA-1 xyz", "invalid asset SHA-1 xyz"},
      {E::ConflictingDestination{path("/games/q/libraries/b-1.jar")},
       "multiple downloads disagree about destination /games/q/libraries/b-1.jar", std::nullopt},
      // The contained download error is skipped; its HTTP cause is added.
      {E::Download{DownloadError::Request{jar, http_error()}},
       "runtime file download failed: failed to download "
       "https://libraries.minecraft.net/a/b/1/b-1.jar\nПричина: error trying to connect: "
       "connection refused",
       "failed to download https://libraries.minecraft.net/a/b/1/b-1.jar"},
      {E::ReadAssetIndex{path("/games/q/assets/indexes/17.json"), io_error()},
       "failed to read asset index /games/q/assets/indexes/17.json: disk on fire", "disk on fire"},
      {E::AssetIndexTooLarge{67108864}, "asset index exceeds the 67108864 byte parse limit",
       std::nullopt},
      {E::InvalidAssetIndex{json_error()},
       "asset index contains invalid JSON\nПричина: expected value at line 1 column 5",
       "expected value at line 1 column 5"},
      {E::CreateAssetsRoot{path("/games/q/assets"), io_error()},
       "failed to create assets root /games/q/assets: disk on fire", "disk on fire"},
      {E::DownloadTask{join_error()}, "download task failed: task failed: worker panicked",
       "task failed: worker panicked"},
      {E::Cancelled{}, "vanilla runtime acquisition was cancelled", std::nullopt},
  });
}

TEST(AcquisitionErrorTexts, DiagnosticForms) {
  using E = AcquisitionError;
  // Named fields print in braces with strings in quotes, and the nested URL error shows its
  // variant name EmptyHost instead of its message "empty host".
  EXPECT_EQ(AcquisitionError(E::InvalidUrl{"client", "https://", url_error()}).debug(),
            "InvalidUrl { component: \"client\", value: \"https://\", source: EmptyHost }");
  // A variant that only wraps another error prints it in parentheses, and a wrapped variant
  // without fields is just its name.
  EXPECT_EQ(AcquisitionError(E::Download{DownloadError::Cancelled{}}).debug(),
            "Download(Cancelled)");
}

}  // namespace
}  // namespace launcher_core
