#pragma once
// Errors of the verified download of one file. Every `path` is the file or folder the failing
// step worked on.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "core/errors/error_support.hpp"
#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/errors/http_status.hpp"
#include "core/minecraft/assets_error.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

class DownloadError final : public Error {
 public:
  struct InvalidSha1 {
    AssetError value;
  };
  struct Request {
    Url url;
    HttpError source;
  };
  struct HttpStatus {
    Url url;
    ::launcher_core::HttpStatus status;
  };
  // The debug form calls it CreateDirectory; windows.h defines that name as a macro.
  struct MakeDirectory {
    std::filesystem::path path;
    IoError source;
  };
  struct CreateTemporaryFile {
    std::filesystem::path path;
    IoError source;
  };
  struct ReadExisting {
    std::filesystem::path path;
    IoError source;
  };
  struct WriteTemporaryFile {
    std::filesystem::path path;
    IoError source;
  };
  struct SyncTemporaryFile {
    std::filesystem::path path;
    IoError source;
  };
  // The digests are kept for the diagnostic form; the display text shows the sizes only.
  struct ContentMismatch {
    std::string expected_sha1;
    std::string actual_sha1;
    std::uint64_t expected_size = 0;
    std::uint64_t actual_size = 0;
  };
  struct Persist {
    std::filesystem::path path;
    IoError source;
  };
  struct FilesystemTask {
    TaskJoinError source;
  };
  struct Cancelled {};
  using Variant = std::variant<InvalidSha1, Request, HttpStatus, MakeDirectory, CreateTemporaryFile,
                               ReadExisting, WriteTemporaryFile, SyncTemporaryFile, ContentMismatch,
                               Persist, FilesystemTask, Cancelled>;

  template <AlternativeOf<Variant> V>
  DownloadError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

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
