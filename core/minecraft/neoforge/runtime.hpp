#pragma once
// Preparing the NeoForge runtime of one (Minecraft version, loader version)
// pair in the game folder: the installer jar fetched and verified against the
// repository's checksum and size, every library of its profile downloaded and
// verified, and, unless the runtime marker proves the previous preparation
// intact, the client processors run in a staging folder, their outputs moved
// into place, the loader's version JSON written and the marker written last.
//
// Nothing from the installer runs before its SHA-1 matched the repository's,
// and no processor runs before every library matched its SHA-1.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/cancel.hpp"
#include "core/net/http.hpp"
#include "core/process/java.hpp"
#include "core/minecraft/download.hpp"
#include "core/minecraft/launcher.hpp"
#include "core/minecraft/neoforge/metadata.hpp"
#include "core/minecraft/neoforge/neoforge_error.hpp"
#include "core/minecraft/rules.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

inline constexpr std::string_view kNeoForgeInstallerLogTarget =
    "launcher_core::minecraft::neoforge::installer";
// The checksum answer may hold at most this many bytes.
inline constexpr std::uint64_t kInstallerChecksumLimit = 1024;
// Overall limit of each of the two installer requests (checksum, size).
inline constexpr std::chrono::milliseconds kInstallerRequestTimeout{30000};

// What the preparation needs of the program: the downloads' context (HTTP
// client, executors, file calls), the operating system whose path rules apply,
// and the installer requests' limits (parameters so tests can shrink them).
struct NeoForgeRuntimeContext {
  DownloadContext downloads;
  OperatingSystem os = host_operating_system();
  std::uint64_t checksum_limit = kInstallerChecksumLimit;
  std::chrono::milliseconds request_timeout = kInstallerRequestTimeout;
};

// The installer jar in the game folder, verified: its SHA-1 (40 lower-case hex
// digits) and size (never 0) as the repository published them.
struct VerifiedInstaller {
  std::filesystem::path path;
  std::string sha1;
  std::uint64_t size = 0;
};

// <maven base> joined with
// net/neoforged/neoforge/<version>/neoforge-<version>-installer.jar; an unsafe
// version is `Metadata`, a URL that cannot be made `InstallerUrl`.
std::expected<Url, NeoForgeError> neoforge_installer_url(const Url& maven_base,
                                                         std::string_view loader_version,
                                                         OperatingSystem os);

// <game>/installers/neoforge/<version>/neoforge-<version>-installer.jar (the
// version is safe).
std::filesystem::path neoforge_installer_path(const std::filesystem::path& game_dir,
                                              std::string_view loader_version);

// The SHA-1 in a checksum answer: the body must be UTF-8; its first token
// separated by Unicode white space, ASCII letters lower-cased, must be 40
// characters of 0-9 and a-f. Otherwise `InvalidChecksum`.
std::expected<std::string, NeoForgeError> parse_installer_checksum(std::string_view body);

// A Content-Length value as the installer's size: visible ASCII, one optional
// leading "+", then only decimal digits, within 64 bits and above 0. Anything
// else is nothing.
std::optional<std::uint64_t> parse_installer_length(std::string_view value);

// The installer's size from a HEAD answer's Content-Length header (raw, as
// sent), or `MissingContentLength`.
std::expected<std::uint64_t, NeoForgeError> installer_length(const ContentLength& header);

// Fetches the installer's checksum (GET "<installer URL>.sha1", at most
// `checksum_limit` bytes) and size (HEAD of the installer URL, its
// Content-Length), each request within `request_timeout` and raced against
// `cancel`, then `download_file`s the installer into `neoforge_installer_path`
// (a present file of that size and SHA-1 is kept).
asio::awaitable<std::expected<VerifiedInstaller, NeoForgeError>> acquire_neoforge_installer(
    NeoForgeRuntimeContext context, std::string loader_version, std::filesystem::path game_dir,
    Url maven_base, CancelToken cancel);

// done / total as a fraction capped at 1 (1 when total is 0).
float preparation_fraction(std::uint64_t done, std::uint64_t total);

// What a preparation gives.
struct NeoForgeRuntime {
  InstallerMetadata metadata;
  std::filesystem::path installer_path;
  std::uint64_t libraries_downloaded = 0;
  std::uint64_t libraries_reused = 0;
  std::uint64_t processors_run = 0;
  // The marker proved the runtime intact and no processor ran.
  bool cache_hit = false;
};

// Prepares the runtime (see the top of this file), in order: cancellation
// check; the loader's version id; the installer ("NeoForge installer
// verified"); its profile and version metadata read (blocking pool) and checked
// against the two versions; the library table; one progress report of
// (installer size) / (installer size + library sizes); each library downloaded
// in turn (cancellation checked before each; progress per received chunk and
// after each); cancellation check; the cache check ("NeoForge runtime cache
// hit" and return on a hit); then a staging folder ".tmp" + 6 letters and
// digits in the game folder; the processor plan; the client processors;
// cancellation check; the outputs collected; versions/<id>/<id>.json written
// with the version entry's bytes; the marker; "NeoForge runtime ready". The
// staging folder is removed whenever the preparation ends, also when it is
// abandoned.
//
// Progress goes to `progress` with phase PrepareNeoForge. The vanilla client
// jar versions/<Minecraft version>/<Minecraft version>.jar must already be in
// place. `downloads_done`, when given, is called once every library is in
// place, before the cache check: nothing is downloaded after it.
asio::awaitable<std::expected<NeoForgeRuntime, NeoForgeError>> prepare_neoforge_runtime(
    NeoForgeRuntimeContext context, std::string minecraft_version, std::string loader_version,
    std::filesystem::path game_dir, Url maven_base, NeoForgeLaunchProgressCallback progress,
    JavaRuntime java, CancelToken cancel, std::function<void()> downloads_done = {});

}  // namespace launcher_core
