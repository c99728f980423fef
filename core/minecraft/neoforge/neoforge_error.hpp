#pragma once
// Errors of the NeoForge runtime: checking the installer's profile and version metadata against
// the launch, obtaining the installer, running its processors and recording the prepared runtime.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "core/errors/error_support.hpp"
#include "core/errors/errors.hpp"
#include "core/errors/exit_status.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/errors/http_status.hpp"
#include "core/json/error.hpp"
#include "core/minecraft/download_error.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

// `requested` is the version the launch asked for, `distribution` the version the installer
// declares; `library` is a library's Maven name as written in the profile; `field` the fixed name
// of a missing library key; `value` the offending text.
class InstallProfileError final : public Error {
 public:
  struct UnsupportedProfileSpec {
    std::uint32_t found = 0;
  };
  struct MinecraftVersionMismatch {
    std::string requested;
    std::string distribution;
  };
  struct LoaderVersionMismatch {
    std::string requested;
    std::string distribution;
  };
  struct UnsafeVersion {
    std::string value;
  };
  struct UnsafeArchiveEntry {
    std::string value;
  };
  struct UnsafeLibraryPath {
    std::string library;
    std::string path;
  };
  struct MissingLibraryField {
    std::string library;
    std::string field;
  };
  struct InvalidLibraryUrl {
    std::string library;
    UrlParseError source;
  };
  struct DuplicateLibrary {
    std::string library;
  };
  struct InvalidMavenCoordinate {
    std::string value;
  };
  struct MissingMainClass {};
  using Variant =
      std::variant<UnsupportedProfileSpec, MinecraftVersionMismatch, LoaderVersionMismatch,
                   UnsafeVersion, UnsafeArchiveEntry, UnsafeLibraryPath, MissingLibraryField,
                   InvalidLibraryUrl, DuplicateLibrary, InvalidMavenCoordinate, MissingMainClass>;

  template <AlternativeOf<Variant> V>
  InstallProfileError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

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

// The NeoForge runtime preparation's error. It hands on no cause: the errors it holds (the
// `source` fields and the payloads) appear in the diagnostic form, and the payloads also in the
// display text. `entry` is an entry name inside the installer archive; `artifact` the processor's
// jar coordinate; `descriptor`, `value` and `name` the offending texts of a processor definition.
class NeoForgeError final : public Error {
 public:
  struct Cancelled {};
  struct Metadata {
    InstallProfileError value;
  };
  struct InstallerUrl {
    UrlParseError value;
  };
  struct Request {
    Url url;
    HttpError source;
  };
  struct HttpStatus {
    Url url;
    ::launcher_core::HttpStatus status;
  };
  struct ChecksumTooLarge {};
  struct InvalidChecksum {};
  struct MissingContentLength {};
  struct Download {
    DownloadError value;
  };
  struct OpenArchive {
    std::filesystem::path path;
    IoError source;
  };
  struct InvalidArchive {
    ZipError value;
  };
  struct MissingArchiveEntry {
    std::string entry;
    ZipError source;
  };
  struct ArchiveEntryTooLarge {
    std::string entry;
    std::uint64_t limit = 0;
  };
  struct ReadArchiveEntry {
    std::string entry;
    IoError source;
  };
  struct InvalidProfile {
    json::JsonError value;
  };
  struct InvalidVersion {
    json::JsonError value;
  };
  struct CreateStaging {
    std::filesystem::path path;
    IoError source;
  };
  struct WriteGenerated {
    std::filesystem::path path;
    IoError source;
  };
  struct ReadGenerated {
    std::filesystem::path path;
    IoError source;
  };
  struct InvalidGeneratedOutput {
    std::filesystem::path path;
  };
  struct UnknownProcessorLibrary {
    std::string descriptor;
  };
  struct MissingProcessorMainClass {
    std::filesystem::path path;
  };
  struct InvalidManifest {
    std::filesystem::path path;
  };
  struct InvalidProcessorArgument {
    std::string value;
  };
  struct MissingProcessorToken {
    std::string name;
  };
  struct ProcessorFailed {
    std::string artifact;
    ExitStatus status;
  };
  // The process runner's `ProcessError`.
  struct Process {
    AnyError value;
  };
  struct BlockingTask {
    TaskJoinError value;
  };
  struct ReadMarker {
    std::filesystem::path path;
    IoError source;
  };
  struct SerializeMarker {
    json::JsonError value;
  };
  struct CurrentDirectory {
    IoError value;
  };
  struct NonUnicodePath {};
  using Variant =
      std::variant<Cancelled, Metadata, InstallerUrl, Request, HttpStatus, ChecksumTooLarge,
                   InvalidChecksum, MissingContentLength, Download, OpenArchive, InvalidArchive,
                   MissingArchiveEntry, ArchiveEntryTooLarge, ReadArchiveEntry, InvalidProfile,
                   InvalidVersion, CreateStaging, WriteGenerated, ReadGenerated,
                   InvalidGeneratedOutput, UnknownProcessorLibrary, MissingProcessorMainClass,
                   InvalidManifest, InvalidProcessorArgument, MissingProcessorToken,
                   ProcessorFailed, Process, BlockingTask, ReadMarker, SerializeMarker,
                   CurrentDirectory, NonUnicodePath>;

  template <AlternativeOf<Variant> V>
  NeoForgeError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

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
