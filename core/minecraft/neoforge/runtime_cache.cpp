/*
 * Records a finished preparation as a marker and later decides from that marker whether the disk
 * still matches. The writing side hashes the version JSON, joins it with the identity and the
 * generated records, and stores the serialized text. The checking side reads that text back and
 * compares the fields held in memory before it hashes any file. A false result means the runtime
 * has to be prepared again, while an error means that the state could not be determined.
 */
#include "core/minecraft/neoforge/runtime_cache.hpp"

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/files/digest.hpp"
#include "core/minecraft/neoforge/runtime_files.hpp"
#include "core/install/verification.hpp"

namespace launcher_core {

namespace fs = std::filesystem;

namespace {

using E = NeoForgeError;

// The whole file; nothing when it does not exist.
std::expected<std::optional<std::string>, IoError> read_marker_file(const fs::path& path) {
  auto file = InputFile::open(path);
  if (!file) {
    if (is_not_found_error(file.error())) return std::nullopt;
    return std::unexpected(std::move(file.error()));
  }
  std::string bytes;
  std::vector<char> buffer(kRuntimeFileReadBuffer);
  for (;;) {
    auto got = file->read(buffer);
    if (!got) return std::unexpected(std::move(got.error()));
    // A read of 0 bytes is the end of the file. An empty marker file therefore gives an empty
    // string, not nullopt, and goes on to the parser.
    if (*got == 0) return bytes;
    // Only the first *got bytes are fresh; after a short read the rest of the buffer still holds
    // the previous chunk.
    bytes.append(buffer.data(), *got);
  }
}

}  // namespace

RuntimeMarker build_runtime_marker(const NeoForgeRuntimeIdentity& identity,
                                   std::string_view version_json,
                                   std::vector<GeneratedRecord> generated) {
  RuntimeMarker marker;
  marker.schema = kRuntimeMarkerSchema;
  marker.minecraft_version = identity.minecraft_version;
  marker.loader_version = identity.loader_version;
  marker.installer_sha1 = identity.installer_sha1;
  marker.installer_size = identity.installer_size;
  // The hash is taken from the bytes passed in, not from the file, so they must be exactly what
  // was written to disk or the next check misses.
  marker.version_json_sha1 = sha1_hex(version_json);
  marker.generated = std::move(generated);
  return marker;
}

asio::awaitable<std::expected<bool, NeoForgeError>> runtime_cache_is_current(
    BlockingExecutor blocking, fs::path game_dir, fs::path marker_path,
    NeoForgeRuntimeIdentity identity, fs::path version_json_path) {
  // The lambda holds its own copy of the path, leaving marker_path usable for the error below.
  auto read = [marker_path] { return read_marker_file(marker_path); };
  auto bytes = co_await run_blocking_io(blocking, std::move(read));
  if (!bytes) co_return std::unexpected(E::ReadMarker{marker_path, std::move(bytes.error())});
  if (!*bytes) co_return false;
  auto marker = parse_runtime_marker(**bytes);
  if (!marker) co_return false;
  if (marker->schema != kRuntimeMarkerSchema) co_return false;
  if (marker->minecraft_version != identity.minecraft_version ||
      marker->loader_version != identity.loader_version) {
    co_return false;
  }
  if (marker->installer_sha1 != identity.installer_sha1 ||
      marker->installer_size != identity.installer_size) {
    co_return false;
  }
  // No size is given because the marker keeps only a SHA-1 for the version JSON.
  auto checking_version =
      file_matches(blocking, version_json_path, std::nullopt, marker->version_json_sha1);
  auto version_json = co_await std::move(checking_version);
  if (!version_json) co_return std::unexpected(std::move(version_json.error()));
  if (!*version_json) co_return false;
  for (const GeneratedRecord& record : marker->generated) {
    // Tested before file_matches, so a path from the marker that leads outside the game folder is
    // never opened. With no records the loop is skipped and the version JSON alone decides.
    if (!path_is_inside(game_dir, record.path)) co_return false;
    auto checking = file_matches(blocking, record.path, record.size, record.sha1);
    auto matches = co_await std::move(checking);
    if (!matches) co_return std::unexpected(std::move(matches.error()));
    if (!*matches) co_return false;
  }
  co_return true;
}

asio::awaitable<std::expected<void, NeoForgeError>> write_runtime_marker(
    BlockingExecutor blocking, fs::path marker_path, NeoForgeRuntimeIdentity identity,
    std::string version_json, std::vector<GeneratedRecord> generated, FileOps& ops) {
  // The text is complete before the write starts, so a serialization failure leaves an existing
  // marker untouched. `ops` is held by reference and must outlive the coroutine.
  auto text =
      serialize_runtime_marker(build_runtime_marker(identity, version_json, std::move(generated)));
  if (!text) co_return std::unexpected(E::SerializeMarker{std::move(text.error())});
  auto writing = write_file_atomically(blocking, std::move(marker_path), std::move(*text), ops);
  co_return co_await std::move(writing);
}

}  // namespace launcher_core
