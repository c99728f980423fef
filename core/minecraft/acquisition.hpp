#pragma once
// Download planning: which files a Minecraft version needs in the game folder (client jar,
// libraries and native archives for one operating system, asset index), each as a
// `DownloadItem` with an absolute destination, a parsed URL, a normalised SHA-1 and a size.
// Everything here is pure: no file is read and no request is made.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/minecraft/acquisition_error.hpp"
#include "core/minecraft/download.hpp"
#include "core/minecraft/rules.hpp"
#include "core/minecraft/version_metadata.hpp"

namespace launcher_core {

// The one rule for a SHA-1 text taken from a remote document: exactly 40 ASCII hex digits of
// either case. Gives the text in lower case, or (as the error) a copy of the text unchanged.
std::expected<std::string, std::string> parse_sha1_hex(std::string_view text);

// Every file the version needs before it can start on `os`: the client jar
// (<game>/versions/<id>/<id>.jar), the artifact and native archive of every library whose
// rules allow it on `os` (<game>/libraries/<path>), and the asset index
// (<game>/assets/indexes/<id>.json) when the metadata names one. Items that share a
// destination are merged (`collect_download_items`); the order of the result is not
// significant. The first fault ends planning; no partial plan is returned.
//
// The version id and the asset index id must each be one safe file name; with `os` Windows
// the names Windows gives a special meaning are refused as well (see `library_download_item`).
std::expected<std::vector<DownloadItem>, AcquisitionError> plan_version_downloads(
    const VersionMetadata& metadata, const std::filesystem::path& game_directory,
    OperatingSystem os);

// One item from a download description. Checks, in order: URL present, URL parses, size
// present, SHA-1 present, SHA-1 valid (40 hex digits, stored lower-cased). `component` names
// the download in error texts ("client", "library <name>", "asset index").
std::expected<DownloadItem, AcquisitionError> download_item_from_info(
    std::string_view component, const std::optional<std::string>& url,
    std::optional<std::uint64_t> size, const std::optional<std::string>& sha1,
    std::filesystem::path destination);

// The item of a library artifact, placed at `libraries_directory` joined with the artifact's
// repository path. The path is refused (`UnsafeLibraryPath`) when it is empty, begins with a
// separator or a drive letter ("C:"), contains a NUL, has a ".." component or a component
// containing ":", or has no component left once empty and "." components ("a//b/./c.jar") are
// dropped; "/" and "\" both separate. With `os` Windows a component that is a reserved device
// name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension) or ends in "." or " " is
// refused too: it would write to a device or alias another file.
std::expected<DownloadItem, AcquisitionError> library_download_item(
    std::string_view library_name, const LibraryArtifact& artifact,
    const std::filesystem::path& libraries_directory, OperatingSystem os);

// Merges items by destination (compared component by component, case-sensitively): an item
// whose destination is already held is dropped when its URL, SHA-1 and size equal the held
// one's, and fails the whole list with `ConflictingDestination` otherwise. Keeps the order in
// which destinations first appear.
std::expected<std::vector<DownloadItem>, AcquisitionError> collect_download_items(
    std::vector<DownloadItem> items);

// The classifier of the library's native archive on `os`: its `natives` entry for the system's
// name ("windows", "linux", "osx") with every "${arch}" replaced by "64"; none without an entry.
std::optional<std::string> native_classifier_for_os(const Library& library, OperatingSystem os);

struct NativeArtifact {
  std::string classifier;
  LibraryArtifact artifact;
};

// The classifier and its artifact from `downloads.classifiers` (exact key); none when the
// library has no classifier for `os` or no artifact under it.
std::optional<NativeArtifact> native_artifact_for_os(const Library& library, OperatingSystem os);

}  // namespace launcher_core
