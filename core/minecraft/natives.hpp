#pragma once
// The native libraries of a version: which native jars apply on an operating system, and the
// rebuild of the version's natives folder from them before every launch. The new folder is
// built beside the old one and swapped in, the old one kept as a backup until the swap has
// succeeded.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/minecraft/launch_error.hpp"
#include "core/minecraft/rules.hpp"
#include "core/minecraft/version_metadata.hpp"
#include "core/files/temp_file.hpp"

namespace launcher_core {

// One native jar to extract.
struct NativeArchive {
  std::string library_name;
  std::string classifier;
  std::filesystem::path path;        // under the libraries folder
  std::vector<std::string> exclude;  // entry name prefixes not extracted
  bool operator==(const NativeArchive&) const = default;
};

inline constexpr std::string_view kNativesStagingPrefix = ".natives-staging-";
// Bytes copied from an entry at a time.
inline constexpr std::size_t kNativesReadChunk = 64 * 1024;

// The native jars of the libraries that the rules allow on `os` and that name a native
// classifier for it ("${arch}" read as "64"), in library order. A classifier without its
// artifact fails with MissingNativeArtifact, an unsafe artifact path with
// InvalidNativeArtifactPath.
std::expected<std::vector<NativeArchive>, NativeExtractionError> resolve_native_archives(
    const VersionMetadata& metadata, const std::filesystem::path& libraries_dir,
    OperatingSystem os);

// Rebuilds `natives_dir` so that it holds exactly the files of the version's native jars:
// extracts them into a staging folder beside it (entries matching an exclude prefix skipped;
// symbolic links and unsafe names refused), then swaps the staging folder in, keeping the old
// folder as a backup until the swap succeeded and restoring it when it fails. No staging folder
// survives the call; the old folder is untouched by any failure before the swap. Blocking.
std::expected<void, NativeExtractionError> prepare_natives(
    const VersionMetadata& metadata, const std::filesystem::path& libraries_dir,
    const std::filesystem::path& natives_dir, OperatingSystem os, FileOps& ops = real_file_ops());

}  // namespace launcher_core
