#pragma once
// The cache of a prepared NeoForge runtime: the marker ".launcher-runtime.json" records what a
// preparation that ran the processors produced, and the next preparation compares the disk
// with it to skip the processors when nothing changed.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/minecraft/neoforge/neoforge_error.hpp"
#include "core/minecraft/neoforge/runtime_marker.hpp"
#include "core/runtime/runtime.hpp"
#include "core/files/temp_file.hpp"

namespace launcher_core {

inline constexpr std::uint32_t kRuntimeMarkerSchema = 1;

// What a prepared runtime is for: the two versions and the verified installer.
struct NeoForgeRuntimeIdentity {
  std::string minecraft_version;
  std::string loader_version;
  // 40 lower-case hex digits.
  std::string installer_sha1;
  std::uint64_t installer_size = 0;
};

// The marker of a preparation: schema 1, the identity, the SHA-1 of the version JSON bytes and
// the generated files in the order they were collected.
RuntimeMarker build_runtime_marker(const NeoForgeRuntimeIdentity& identity,
                                   std::string_view version_json,
                                   std::vector<GeneratedRecord> generated);

// Whether the runtime recorded at `marker_path` is intact, first miss first: no marker file; a
// marker that does not read; schema other than 1; other versions or another installer (texts
// compared byte for byte); the version JSON file not matching `versionJsonSha1`; a generated
// file outside `game_dir` (or with a "." or ".." component) or not matching its size and SHA-1.
// A marker that cannot be read for another reason than absence is `ReadMarker`; a listed file
// that cannot be inspected or read fails as `file_matches` does.
asio::awaitable<std::expected<bool, NeoForgeError>> runtime_cache_is_current(
    BlockingExecutor blocking, std::filesystem::path game_dir, std::filesystem::path marker_path,
    NeoForgeRuntimeIdentity identity, std::filesystem::path version_json_path);

// Writes the marker (pretty JSON) over `marker_path` with `write_file_atomically`; a record
// path without a Unicode form is `SerializeMarker` and writes nothing.
asio::awaitable<std::expected<void, NeoForgeError>> write_runtime_marker(
    BlockingExecutor blocking, std::filesystem::path marker_path, NeoForgeRuntimeIdentity identity,
    std::string version_json, std::vector<GeneratedRecord> generated,
    FileOps& ops = real_file_ops());

}  // namespace launcher_core
