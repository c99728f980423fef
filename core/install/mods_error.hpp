/*
 * Carries one failure of the synchronisation as a typed value: each kind is a small struct with
 * the data its report needs, if any, held in a variant behind the common `Error` interface. The
 * code that fails builds the fitting struct, which converts to `ModsSyncError` by itself; a caller
 * asks for one kind through `get_if` or visits `variant()`.
 */
#pragma once
// Errors of the mods archive synchronisation: download, inspection, extraction and commit.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "core/errors/error_support.hpp"
#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/errors/http_status.hpp"
#include "core/json/error.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

// `entry` is an archive entry name as stored in the archive; `operation` is a fixed text that
// names what was being committed or rolled back.
class ModsSyncError final : public Error {
 public:
  struct Cancelled {};
  struct CreateDataDirectory {
    std::filesystem::path path;
    IoError source;
  };
  struct ReadState {
    std::filesystem::path path;
    IoError source;
  };
  struct Request {
    Url url;
    HttpError source;
  };
  // Inside the class the plain name `HttpStatus` means this struct, so the type of its member has
  // to be written with the full namespace.
  struct HttpStatus {
    Url url;
    ::launcher_core::HttpStatus status;
  };
  struct ArchiveTooLarge {
    std::uint64_t limit = 0;
  };
  struct CreateTemporaryFile {
    std::filesystem::path path;
    IoError source;
  };
  struct WriteArchive {
    std::filesystem::path path;
    IoError source;
  };
  struct ExtractionTask {
    TaskJoinError value;
  };
  struct InvalidArchive {
    ZipError value;
  };
  // Holds the count beside the limit, whereas the two size errors hold the limit alone.
  struct TooManyEntries {
    std::uint64_t count = 0;
    std::uint64_t limit = 0;
  };
  struct UnsafeEntry {
    std::string entry;
  };
  struct SymlinkEntry {
    std::string entry;
  };
  struct SpecialEntry {
    std::string entry;
  };
  struct MixedLayout {};
  struct ExtractedTooLarge {
    std::uint64_t limit = 0;
  };
  struct CreateStaging {
    std::filesystem::path path;
    IoError source;
  };
  struct WriteEntry {
    std::filesystem::path path;
    IoError source;
  };
  struct SerializeState {
    json::JsonError value;
  };
  struct Commit {
    std::string operation;
    std::filesystem::path path;
    IoError source;
  };
  struct Rollback {
    std::string operation;
    std::filesystem::path backup;
    IoError source;
  };
  using Variant =
      std::variant<Cancelled, CreateDataDirectory, ReadState, Request, HttpStatus, ArchiveTooLarge,
                   CreateTemporaryFile, WriteArchive, ExtractionTask, InvalidArchive,
                   TooManyEntries, UnsafeEntry, SymlinkEntry, SpecialEntry, MixedLayout,
                   ExtractedTooLarge, CreateStaging, WriteEntry, SerializeState, Commit, Rollback>;

  // A new kind has to be listed in `Variant` before it can be passed here. There is no default
  // constructor, so an error is built from a concrete kind.
  template <AlternativeOf<Variant> V>
  ModsSyncError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return value_; }
  template <class V>
  const V* get_if() const {
    // Null when another kind is held; the pointer refers into this object and must not outlive it.
    return std::get_if<V>(&value_);
  }

  std::string message() const override;
  const Error* cause() const override;
  std::string debug() const override;

 private:
  Variant value_;
};

}  // namespace launcher_core
