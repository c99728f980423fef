#pragma once
// The file operations of the NeoForge runtime preparation: hashing a file, checking a file
// against an expected size and SHA-1, and placing a file at its destination so that a reader
// never sees a half-written file there. Each runs its blocking part on the blocking pool; a job
// that cannot be joined is `BlockingTask`, or, for `sha1_file`, the "background task failed"
// I/O error inside `ReadGenerated`.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/minecraft/neoforge/neoforge_error.hpp"
#include "core/runtime/runtime.hpp"
#include "core/files/temp_file.hpp"

namespace launcher_core {

// Hashing and copying read this much at a time.
inline constexpr std::size_t kRuntimeFileReadBuffer = 64 * 1024;
// The file inside the temporary folder of `write_file_atomically`.
inline constexpr std::string_view kAtomicWriteContents = "contents";

// The SHA-1 of the file's bytes, as 40 lower-case hex digits; `ReadGenerated` when it cannot be
// opened or read.
asio::awaitable<std::expected<std::string, NeoForgeError>> sha1_file(BlockingExecutor blocking,
                                                                     std::filesystem::path path);

// Whether a regular file is at `path` with that size (when given) and exactly that SHA-1 text
// (compared byte for byte: callers pass lower case). Nothing there, a folder, a link or any
// other kind of file, or a size that differs (no read then) is a plain false; only a failure to
// inspect or read the file is an error (`ReadGenerated`).
asio::awaitable<std::expected<bool, NeoForgeError>> file_matches(
    BlockingExecutor blocking, std::filesystem::path path,
    std::optional<std::uint64_t> expected_size, std::string expected_sha1);

// Copies `source` into a new temporary file beside `destination` (its folders created), flushes
// it to disk and renames it over the destination in one step; a folder standing at the
// destination is removed first. The source stays. On failure the destination keeps what it had
// and no temporary file remains. Errors: `WriteGenerated` (the parent folder, the temporary
// file or the destination), `ReadGenerated` (the source), `BlockingTask`.
asio::awaitable<std::expected<void, NeoForgeError>> move_file(BlockingExecutor blocking,
                                                              std::filesystem::path source,
                                                              std::filesystem::path destination,
                                                              FileOps& ops = real_file_ops());

// Writes `bytes` to "contents" in a temporary folder (".tmp" + 6 letters and digits) beside
// `destination`, then `move_file`s it into place; the temporary folder is removed on every way
// out. Errors: `WriteGenerated`, `CreateStaging` (the temporary folder), `BlockingTask`, and
// those of `move_file`.
asio::awaitable<std::expected<void, NeoForgeError>> write_file_atomically(
    BlockingExecutor blocking, std::filesystem::path destination, std::string bytes,
    FileOps& ops = real_file_ops());

// Whether `path` lies inside `root`, judged on the texts alone: `root`'s components (empty ones
// ignored) are a prefix of `path`'s, and what follows holds at least one component and no "."
// or ".." (so "<root>/../x" is outside). Components compare byte for byte.
bool path_is_inside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace launcher_core
