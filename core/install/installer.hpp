#pragma once
// The pack installer: brings the files that a check of the installation found missing or
// damaged into the installation root, from a content source.
//
// Files are installed one after another in manifest order. Each is streamed into a temporary
// file beside its target while its SHA-256 is computed; only when size and digest match the
// manifest is the temporary file flushed to disk and moved over the target in one step. A file
// is therefore either replaced completely by verified content or left as it was, and no
// temporary file outlives the installation, whatever ends it.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/cancel.hpp"
#include "core/server/client_config.hpp"
#include "core/install/installer_error.hpp"
#include "core/runtime/operating_system.hpp"
#include "core/runtime/runtime.hpp"
#include "core/install/source.hpp"
#include "core/files/temp_file.hpp"
#include "core/install/verification.hpp"

namespace launcher_core {

struct PackInstallResult {
  std::vector<std::string> installed;  // manifest paths, in manifest order
  std::uint64_t installed_bytes = 0;
  bool operator==(const PackInstallResult&) const = default;
};

// Receives the installation's progress, installed bytes over the total of the selected files:
// after every piece of data and every finished file, and once more with 1.0 when nothing was
// installed. Always within [0, 1]; exactly 1.0 when the total is 0. The pack pipeline publishes
// it as a Downloading status that keeps the current step.
using InstallProgress = std::function<void(double fraction)>;

struct PackInstallOptions {
  // Temporary file creation, the final replace and the clean-up go through these calls.
  FileOps* file_ops = &real_file_ops();
  // The manifest path rules (Windows adds its reserved names).
  OperatingSystem path_rules = host_operating_system();
};

// The manifest files to install: those whose path the report lists as missing or mismatched,
// in manifest order, a path the manifest repeats taken once. A reported path the manifest does
// not list fails with `MissingManifestEntry`.
std::expected<std::vector<const ManifestFile*>, InstallError> select_pack_files(
    const PackManifest& manifest, const VerificationReport& report);

// installed / total, at most 1.0; 1.0 when total is 0.
double install_fraction(std::uint64_t installed, std::uint64_t total);

// Installs the files `select_pack_files` picks, taking each from `source`. File work runs on
// `pool`. The token is read at the start of every file, before and after every read and before
// the replace; opens and reads race against it; once it is set the installation ends with
// `Cancelled`. A failure or cancellation ends the installation at once: files installed before
// it stay, the file in work keeps its old content, later files are not touched.
//
// A source that delivers more bytes than the manifest lists for a file is not read further
// than the piece that went past the listed size (it fails with `ContentMismatch`, counting the
// bytes received so far), so a source that never ends cannot fill the disk.
boost::asio::awaitable<std::expected<PackInstallResult, InstallError>> install_pack_files(
    BlockingExecutor pool, std::filesystem::path root, std::shared_ptr<const ContentSource> source,
    VerificationReport report, PackManifest manifest, CancelToken token, InstallProgress progress,
    PackInstallOptions options = {});

}  // namespace launcher_core
