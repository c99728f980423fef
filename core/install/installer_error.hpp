/*
 * Defines one error type that holds exactly one of a closed set of failures, each a small struct
 * with the data its message needs. Code that fails builds the struct and lets it convert; code
 * that handles the error either reads the common text and cause or asks for a specific
 * alternative.
 */
#pragma once
// Errors of the pack installer: installing the files a pack manifest names from a content source.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "core/errors/error_support.hpp"
#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/install/source_error.hpp"
#include "core/install/verification_error.hpp"

namespace launcher_core {

// Fields named `path` of type std::string hold the path as written in the manifest.
class InstallError final : public Error {
 public:
  struct UnsafeTarget {
    VerificationError value;
  };
  struct MissingManifestEntry {
    std::string path;
  };
  struct TotalSizeOverflow {};
  struct CreateParentDirectory {
    std::filesystem::path path;
    IoError source;
  };
  struct CreateTemporaryFile {
    std::filesystem::path directory;
    IoError source;
  };
  struct Source {
    SourceError value;
  };
  struct ReadSource {
    std::string path;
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
  // Carries both sides of the comparison and no source error, since the data was read but differs
  // from the manifest.
  struct ContentMismatch {
    std::string path;
    std::string expected_sha256;
    std::string actual_sha256;
    std::uint64_t expected_size = 0;
    std::uint64_t actual_size = 0;
  };
  struct PersistFile {
    std::filesystem::path path;
    IoError source;
  };
  struct FilesystemTask {
    TaskJoinError value;
  };
  struct Cancelled {};
  using Variant =
      std::variant<UnsafeTarget, MissingManifestEntry, TotalSizeOverflow, CreateParentDirectory,
                   CreateTemporaryFile, Source, ReadSource, WriteTemporaryFile, SyncTemporaryFile,
                   ContentMismatch, PersistFile, FilesystemTask, Cancelled>;

  // The constraint keeps this implicit conversion to the variant's own alternatives, so unrelated
  // types are not swallowed by the template.
  template <AlternativeOf<Variant> V>
  InstallError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return value_; }
  // Null when another alternative is held. The pointer refers into this object, so it must not be
  // kept longer than the error.
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  std::string message() const override;
  // Null for `MissingManifestEntry`, `TotalSizeOverflow`, `ContentMismatch` and `Cancelled`;
  // callers must check.
  const Error* cause() const override;
  std::string debug() const override;

 private:
  Variant value_;
};

}  // namespace launcher_core
