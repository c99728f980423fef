/*
 * Defines the failures of launch preparation as value types. Apart from the heap error, each class
 * holds one alternative of a variant, is built implicitly from it and is inspected through
 * `variant()` or `get_if()`. Errors nest by value: placeholder failures sit in launch
 * specification errors, extraction failures in selection errors, and `RuntimePreparationError` can
 * hold any of these chains. The outermost object therefore owns the whole chain, and `cause()`
 * hands out pointers into it.
 */
#pragma once
// Errors of the launch preparation: heap settings, argument placeholders, the launch
// specification, native libraries and the vanilla runtime check.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "core/errors/error_support.hpp"
#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/minecraft/runtime_validation.hpp"

namespace launcher_core {

// The minimum heap is above the maximum.
class InvalidHeapMemory final : public Error {
 public:
  // Stores the pair without checking it; the caller has already refused it. A minimum of 0 is
  // reported this way too, so 0 and 2048 is a possible pair.
  InvalidHeapMemory(std::uint32_t min_mib, std::uint32_t max_mib)
      : min_memory_mib(min_mib), max_memory_mib(max_mib) {}

  std::uint32_t min_memory_mib;
  std::uint32_t max_memory_mib;

  std::string message() const override;
  std::string debug() const override;
};

// `name` is the placeholder's name without "${" and "}".
class PlaceholderError final : public Error {
 public:
  struct UnknownPlaceholder {
    std::string name;
  };
  struct MissingValue {
    std::string name;
  };
  // Carries no name, because without the closing brace there is no telling where the name ends.
  struct UnclosedPlaceholder {};
  using Variant = std::variant<UnknownPlaceholder, MissingValue, UnclosedPlaceholder>;

  // Being implicit, it lets code hand over an alternative wherever this error type is expected.
  // The other variant errors below work the same way.
  template <AlternativeOf<Variant> V>
  PlaceholderError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return value_; }
  // Gives null when another alternative is held. Otherwise the pointer refers to this object's own
  // storage and must not outlive it.
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  std::string message() const override;
  std::string debug() const override;

 private:
  Variant value_;
};

// `reason` is a fixed text that says what is wrong with the legacy argument string.
class LaunchSpecError final : public Error {
 public:
  struct JavaVersionMismatch {
    std::uint32_t required_major = 0;
    std::uint32_t runtime_major = 0;
  };
  struct InvalidLibraryPath {
    std::string library_name;
    std::string path;
  };
  // The source is the error from joining the path list; it is also what `cause()` returns.
  struct InvalidClasspath {
    PathListJoinError source;
  };
  // Keeps the whole placeholder error, so a caller can go on with `value.get_if()` to learn which
  // kind it was.
  struct Placeholder {
    PlaceholderError value;
  };
  struct InvalidLegacyArguments {
    std::string reason;
  };
  using Variant = std::variant<JavaVersionMismatch, InvalidLibraryPath, InvalidClasspath,
                               Placeholder, InvalidLegacyArguments>;

  template <AlternativeOf<Variant> V>
  LaunchSpecError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return value_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  std::string message() const override;
  // Null for the alternatives that hold only plain values.
  const Error* cause() const override;
  std::string debug() const override;

 private:
  Variant value_;
};

// `classifier` is the native classifier the library lacks; `archive_path` the native archive on
// disk and `entry_name` the entry inside it.
class NativeExtractionError final : public Error {
 public:
  struct MissingNativeArtifact {
    std::string library_name;
    std::string classifier;
  };
  struct InvalidNativeArtifactPath {
    std::string library_name;
    std::string path;
  };
  // `path` is the place near which the staging directory was to be created, not the staging
  // directory itself.
  struct CreateStaging {
    std::filesystem::path path;
    IoError source;
  };
  struct OpenArchive {
    std::filesystem::path path;
    IoError source;
  };
  // A separate case from `OpenArchive`: here the content is at fault, so the source is a ZIP error
  // and not an I/O error.
  struct InvalidArchive {
    std::filesystem::path path;
    ZipError source;
  };
  struct UnsafeEntry {
    std::filesystem::path archive_path;
    std::string entry_name;
  };
  struct SymlinkEntry {
    std::filesystem::path archive_path;
    std::string entry_name;
  };
  // `path` is the native file being extracted, not the archive it comes from.
  struct WriteEntry {
    std::filesystem::path path;
    IoError source;
  };
  // `path` is the prepared natives directory that could not be committed.
  struct Commit {
    std::filesystem::path path;
    IoError source;
  };
  // Both failures are shown; only the commit failure is the cause.
  struct Rollback {
    std::filesystem::path destination;
    std::filesystem::path backup;
    // Why the commit failed; `rollback_source` is why the backup could not be restored after that.
    IoError commit_source;
    IoError rollback_source;
  };
  // `path` is the leftover backup. The new natives are valid at this point, so a caller may treat
  // this case differently from the others.
  struct CleanupBackup {
    std::filesystem::path path;
    IoError source;
  };
  using Variant = std::variant<MissingNativeArtifact, InvalidNativeArtifactPath, CreateStaging,
                               OpenArchive, InvalidArchive, UnsafeEntry, SymlinkEntry, WriteEntry,
                               Commit, Rollback, CleanupBackup>;

  template <AlternativeOf<Variant> V>
  NativeExtractionError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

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

// Covers two failures: a library's own artifact path was refused, or its native archives could not
// be resolved. The second reuses the extraction error type, although nothing needs to have been
// extracted yet.
class NativeSelectionError final : public Error {
 public:
  struct InvalidLibraryArtifactPath {
    std::string library_name;
    std::string path;
  };
  struct NativeSelection {
    NativeExtractionError value;
  };
  using Variant = std::variant<InvalidLibraryArtifactPath, NativeSelection>;

  template <AlternativeOf<Variant> V>
  NativeSelectionError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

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

// An extraction error can sit here in two places: directly in `NativeExtraction`, or deeper as
// `Validation` holding `NativeSelection`. Code that looks for a particular extraction failure has
// to check both.
class RuntimePreparationError final : public Error {
 public:
  struct Validation {
    NativeSelectionError value;
  };
  // Shows only the number of missing components.
  struct IncompleteRuntime {
    // The full result is kept, so the missing components can be listed through `get_if()`.
    RuntimeValidationResult value;
  };
  struct NativeExtraction {
    NativeExtractionError value;
  };
  struct LaunchSpec {
    LaunchSpecError value;
  };
  using Variant = std::variant<Validation, IncompleteRuntime, NativeExtraction, LaunchSpec>;

  template <AlternativeOf<Variant> V>
  RuntimePreparationError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return value_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  std::string message() const override;
  // Null for `IncompleteRuntime`; the other alternatives return the error they wrap.
  const Error* cause() const override;
  std::string debug() const override;

 private:
  Variant value_;
};

}  // namespace launcher_core
