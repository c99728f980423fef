#pragma once
// Runtime acquisition: everything a Minecraft version needs in the game folder before it can
// start (client jar, libraries and native archives, asset index, asset objects), downloaded and
// verified with at most `concurrency` downloads at once, with byte progress. Shared by the
// vanilla and the NeoForge launch flows.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>

#include "core/runtime/cancel.hpp"
#include "core/minecraft/acquisition_error.hpp"
#include "core/minecraft/download.hpp"
#include "core/minecraft/rules.hpp"
#include "core/minecraft/version_metadata.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

struct RuntimeAcquisitionParams {
  std::filesystem::path install_directory;
  Url assets_base_url;
  std::size_t concurrency = kDownloadConcurrency;
};

struct RuntimeAcquisitionSummary {
  std::size_t downloaded = 0;
  std::size_t reused = 0;
  // The bytes of every planned file (saturating).
  std::uint64_t total_bytes = 0;
  bool operator==(const RuntimeAcquisitionSummary&) const = default;
};

// Receives (done, total) bytes; may be called from several threads at once.
using RuntimeDownloadCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Run once the version's files are on disk, before the asset index is read; the assets wait for
// it to complete. It must not throw.
using AfterVersionFiles = std::function<asio::awaitable<void>()>;

// In order: a concurrency of 0 is `InvalidConcurrency`; a cancelled token `Cancelled`; the
// folder <install>/assets is created with its parents (`CreateAssetsRoot`); the version's files
// are planned for `os` and announced to the callback, then downloaded as one set; when the
// version names an asset index, the index (just downloaded) is read, its objects planned below
// <install>/assets from `assets_base_url`, announced and downloaded as a second set; a last
// report of the final counters. Every error of planning and of the sets is passed on as it is.
// `after_version_files`, when given, runs between the two sets (also for a version without
// assets).
asio::awaitable<std::expected<RuntimeAcquisitionSummary, AcquisitionError>> acquire_runtime(
    DownloadContext context, VersionMetadata metadata, RuntimeAcquisitionParams params,
    CancelToken cancel, RuntimeDownloadCallback callback, OperatingSystem os,
    AfterVersionFiles after_version_files = {});

}  // namespace launcher_core
