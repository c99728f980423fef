#pragma once
// Errors of the vanilla runtime acquisition: fetching a version's metadata and downloading the
// client, libraries, asset index and asset objects.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "core/errors/error_support.hpp"
#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/errors/http_status.hpp"
#include "core/json/error.hpp"
#include "core/minecraft/assets_error.hpp"
#include "core/minecraft/download_error.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

class VersionMetadataError final : public Error {
 public:
  struct Request {
    Url url;
    HttpError source;
  };
  struct HttpStatus {
    Url url;
    ::launcher_core::HttpStatus status;
  };
  struct TooLarge {
    std::uint64_t limit = 0;
  };
  // `value` is the expected SHA-1 text that was rejected.
  struct InvalidSha1 {
    std::string value;
  };
  struct Sha1Mismatch {
    std::string expected;
    std::string actual;
  };
  struct InvalidJson {
    json::JsonError value;
  };
  using Variant =
      std::variant<Request, HttpStatus, TooLarge, InvalidSha1, Sha1Mismatch, InvalidJson>;

  template <AlternativeOf<Variant> V>
  VersionMetadataError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return value_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  std::string message() const override;
  const Error* cause() const override;
  std::string debug() const override;

 private:
  Variant value_;
};

// `component` names the part of the version whose download data is at fault; `field` is the
// fixed name of the missing download key.
class AcquisitionError final : public Error {
 public:
  struct InvalidConcurrency {};
  struct MissingDownloadMetadata {
    std::string component;
    std::string field;
  };
  // `value` is the rejected URL text.
  struct InvalidUrl {
    std::string component;
    std::string value;
    UrlParseError source;
  };
  struct UnsafeLibraryPath {
    std::string library_name;
    std::string path;
  };
  struct InvalidAssetIndexId {
    std::string id;
  };
  // The version id does not name one file or folder of its own.
  struct UnsafeVersionId {
    std::string id;
  };
  struct InvalidAsset {
    AssetError value;
  };
  struct ConflictingDestination {
    std::filesystem::path path;
  };
  struct Download {
    DownloadError value;
  };
  struct ReadAssetIndex {
    std::filesystem::path path;
    IoError source;
  };
  struct AssetIndexTooLarge {
    std::uint64_t limit = 0;
  };
  struct InvalidAssetIndex {
    json::JsonError value;
  };
  struct CreateAssetsRoot {
    std::filesystem::path path;
    IoError source;
  };
  struct DownloadTask {
    TaskJoinError source;
  };
  struct Cancelled {};
  using Variant =
      std::variant<InvalidConcurrency, MissingDownloadMetadata, InvalidUrl, UnsafeLibraryPath,
                   InvalidAssetIndexId, UnsafeVersionId, InvalidAsset, ConflictingDestination,
                   Download, ReadAssetIndex, AssetIndexTooLarge, InvalidAssetIndex,
                   CreateAssetsRoot, DownloadTask, Cancelled>;

  template <AlternativeOf<Variant> V>
  AcquisitionError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return value_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  std::string message() const override;
  const Error* cause() const override;
  std::string debug() const override;

 private:
  Variant value_;
};

}  // namespace launcher_core
