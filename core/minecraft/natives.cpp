/*
 * Selects the native jars that apply to an operating system and rebuilds the natives folder from
 * their content. Selection works on the metadata alone; the rebuild then unpacks the jars in
 * library order into one shared staging folder and swaps that folder in by renaming. Any failure
 * during selection or unpacking returns before the existing folder has been touched. The renames
 * and the removal of the backup go through `ops`, while unpacking writes to the disk directly.
 */
#include "core/minecraft/natives.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/errors/text.hpp"
#include "core/files/paths.hpp"
#include "core/files/zip.hpp"
#include "core/minecraft/acquisition.hpp"
#include "platform/files.hpp"

namespace launcher_core {

namespace {

using NativesE = NativeExtractionError;
namespace fs = std::filesystem;

// Brings exclude patterns and entry names to one separator, so that a pattern "META-INF\" also
// matches the entry "META-INF/MANIFEST.MF".
std::string with_forward_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Falls back to EIO when the failed call left errno at 0, so that a failure is not reported as
// success. Callers clear errno before the call, or a stale code from earlier work could be taken
// for the cause.
IoError last_errno() { return IoError::from_errno(errno != 0 ? errno : EIO); }

// Copies one entry's content into a file created (or truncated) at `target`.
std::expected<void, NativesE> extract_file(const ZipArchive& zip, std::uint64_t index,
                                           const fs::path& archive, const fs::path& target) {
  std::error_code dir_error;
  fs::create_directories(target.parent_path(), dir_error);
  if (dir_error)
    return std::unexpected(NativesE::WriteEntry{target.parent_path(), IoError(dir_error)});
  // The entry is opened before the target, so an unreadable entry fails without creating or
  // truncating a file.
  auto reader = zip.open_entry(index);
  if (!reader) return std::unexpected(NativesE::InvalidArchive{archive, std::move(reader.error())});
  errno = 0;
  std::FILE* file = platform::open_c_file(target, "wb");
  if (!file) return std::unexpected(NativesE::WriteEntry{target, last_errno()});
  std::vector<char> buffer(kNativesReadChunk);
  std::expected<void, NativesE> result;
  // A read of 0 bytes ends the entry. Errors leave the loop by `break` instead of returning, so
  // that the file is closed on those paths too.
  while (true) {
    auto got = reader->read(buffer);
    if (!got) {
      result = std::unexpected(NativesE::InvalidArchive{archive, std::move(got.error())});
      break;
    }
    if (*got == 0) break;
    errno = 0;
    if (std::fwrite(buffer.data(), 1, *got, file) != *got) {
      result = std::unexpected(NativesE::WriteEntry{target, last_errno()});
      break;
    }
  }
  errno = 0;
  // Buffered data may reach the disk only here, so a full disk can first show up as a failed
  // close. An earlier error is kept, since it is closer to the cause.
  const bool closed = std::fclose(file) == 0;
  if (result && !closed) result = std::unexpected(NativesE::WriteEntry{target, last_errno()});
  return result;
}

// Unpacks one jar into `staging`, which may already hold files from earlier jars; where two
// entries map to the same path, the later one replaces the content. A failure leaves partial
// output behind, which goes away with the staging folder.
std::expected<void, NativesE> extract_archive(const NativeArchive& archive, const fs::path& staging,
                                              OperatingSystem os) {
  auto zip = ZipArchive::open(archive.path);
  if (!zip) {
    if (auto* io = std::get_if<IoError>(&zip.error())) {
      return std::unexpected(NativesE::OpenArchive{archive.path, std::move(*io)});
    }
    return std::unexpected(NativesE::InvalidArchive{archive.path, std::get<ZipError>(zip.error())});
  }
  std::vector<std::string> excludes;
  for (const std::string& pattern : archive.exclude) {
    excludes.push_back(with_forward_slashes(pattern));
  }
  const std::uint64_t count = zip->entry_count();
  for (std::uint64_t index = 0; index < count; ++index) {
    auto info = zip->entry(index);
    if (!info)
      return std::unexpected(NativesE::InvalidArchive{archive.path, std::move(info.error())});
    const std::string name = with_forward_slashes(std::move(info->name));
    // Runs before the symbolic link and path checks, so an excluded entry is skipped even if it
    // would otherwise make the whole jar fail.
    if (std::any_of(excludes.begin(), excludes.end(),
                    [&](const std::string& pattern) { return name.starts_with(pattern); })) {
      continue;
    }
    // The file type shares the mode with the permission bits, hence the mask before comparing. An
    // entry without a Unix mode goes on to the path check.
    if (info->unix_mode && (*info->unix_mode & kUnixFileTypeMask) == kUnixSymlink) {
      return std::unexpected(NativesE::SymlinkEntry{archive.path, name});
    }
    auto relative = sanitize_relative_path(name, os);
    if (!relative) return std::unexpected(NativesE::UnsafeEntry{archive.path, name});
    const fs::path target = staging / *relative;
    // A trailing slash marks a folder entry; creating it here keeps folders that hold no files.
    if (name.ends_with('/')) {
      std::error_code error;
      fs::create_directories(target, error);
      if (error) return std::unexpected(NativesE::WriteEntry{target, IoError(error)});
      continue;
    }
    if (auto extracted = extract_file(*zip, index, archive.path, target); !extracted) {
      return extracted;
    }
  }
  return {};
}

}  // namespace

std::expected<std::vector<NativeArchive>, NativeExtractionError> resolve_native_archives(
    const VersionMetadata& metadata, const std::filesystem::path& libraries_dir,
    OperatingSystem os) {
  // Only the operating system is filled in; the first member stays empty.
  const RuleContext rules{{}, os};
  std::vector<NativeArchive> archives;
  for (const Library& library : metadata.libraries) {
    if (!evaluate_rules(library.rules, rules)) continue;
    auto classifier = native_classifier_for_os(library, os);
    if (!classifier) continue;
    const LibraryArtifact* artifact = nullptr;
    if (library.downloads) {
      const auto found = library.downloads->classifiers.find(*classifier);
      if (found != library.downloads->classifiers.end()) artifact = &found->second;
    }
    // Covers both a library without downloads and one whose downloads lack this classifier.
    // Skipping it instead would let the game start without a library it needs.
    if (!artifact)
      return std::unexpected(NativesE::MissingNativeArtifact{library.name, *classifier});
    auto relative = sanitize_relative_path(artifact->path, os);
    if (!relative) {
      return std::unexpected(NativesE::InvalidNativeArtifactPath{library.name, artifact->path});
    }
    archives.push_back(
        NativeArchive{library.name, std::move(*classifier), libraries_dir / *relative,
                      library.extract ? library.extract->exclude : std::vector<std::string>{}});
  }
  return archives;
}

std::expected<void, NativeExtractionError> prepare_natives(
    const VersionMetadata& metadata, const std::filesystem::path& libraries_dir,
    const std::filesystem::path& natives_dir, OperatingSystem os, FileOps& ops) {
  auto archives = resolve_native_archives(metadata, libraries_dir, os);
  if (!archives) return std::unexpected(std::move(archives.error()));

  fs::path parent = natives_dir.parent_path();
  // A bare folder name such as "natives" has no parent path, so its siblings belong in the current
  // folder.
  if (parent.empty()) parent = ".";
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return std::unexpected(NativesE::CreateStaging{parent, IoError(error)});
  // Removed with its content on every exit until it has become the natives folder.
  auto staging = TempDirectory::create_in(parent, kNativesStagingPrefix, ops);
  if (!staging) return std::unexpected(NativesE::CreateStaging{parent, std::move(staging.error())});

  // All jars are unpacked before the first rename, so a broken last jar still leaves the old
  // folder in place.
  for (const NativeArchive& archive : *archives) {
    if (auto extracted = extract_archive(archive, staging->path(), os); !extracted) {
      return extracted;
    }
  }

  const fs::path backup = backup_sibling_path(natives_dir);
  const bool had_natives = path_entry_exists(natives_dir);
  if (had_natives) {
    // The old folder has to move away first, because a rename does not replace a folder that has
    // content.
    if (auto moved = ops.rename(natives_dir, backup); !moved) {
      return std::unexpected(NativesE::Commit{natives_dir, std::move(moved.error())});
    }
  }
  if (auto swapped = ops.rename(staging->path(), natives_dir); !swapped) {
    if (had_natives) {
      if (auto restored = ops.rename(backup, natives_dir); !restored) {
        // Neither folder is at its final path now: the old content remains at `backup`, so the
        // error carries that path and both causes.
        return std::unexpected(NativesE::Rollback{natives_dir, backup, std::move(swapped.error()),
                                                  std::move(restored.error())});
      }
    }
    return std::unexpected(NativesE::Commit{natives_dir, std::move(swapped.error())});
  }
  // The staging path no longer names the folder, so the cleanup on exit is given up once the
  // rename has succeeded.
  staging->release();
  if (had_natives) {
    if (auto removed = ops.remove_all(backup); !removed) {
      // The new folder is already in place at this point; the error tells only of the backup left
      // behind.
      return std::unexpected(NativesE::CleanupBackup{backup, std::move(removed.error())});
    }
  }
  return {};
}

}  // namespace launcher_core
