#pragma once
// Reading ZIP archives (jars) for the launch: entry names exactly as stored, the Unix file type
// of an entry, declared sizes, and the uncompressed content in chunks. Archives are opened
// without the consistency check, so an archive that repeats a name still opens; a name is found
// at its first occurrence.
//
// Everything here blocks: run it on the blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/foreign_errors.hpp"

namespace launcher_core {

// Chunk size of entry reads.
inline constexpr std::size_t kZipReadChunk = 64 * 1024;

class ZipReader {
 public:
  // The file could not be opened (IoError), or it is not a ZIP archive (ZipError).
  using OpenError = std::variant<IoError, ZipError>;
  // The entry could not be read or decompressed (ZipError), or the sink refused a chunk
  // (IoError).
  using ReadError = std::variant<ZipError, IoError>;
  // Takes the next chunk of an entry's content.
  using Sink = std::function<std::expected<void, IoError>(std::string_view chunk)>;

  static std::expected<ZipReader, OpenError> open(const std::filesystem::path& path);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  std::uint64_t entry_count() const;
  // The entry's name as stored (no encoding conversion).
  std::expected<std::string, ZipError> entry_name(std::uint64_t index) const;
  // The Unix mode of an entry made on a Unix system (external attributes >> 16); nullopt for
  // entries made elsewhere.
  std::expected<std::optional<std::uint32_t>, ZipError> unix_mode(std::uint64_t index) const;
  // The index of the first entry with exactly this name.
  std::expected<std::optional<std::uint64_t>, ZipError> find(std::string_view name) const;
  // The uncompressed size the archive declares for the entry.
  std::expected<std::uint64_t, ZipError> declared_size(std::uint64_t index) const;
  // Passes the entry's uncompressed content to `sink` in chunks of at most kZipReadChunk bytes.
  std::expected<void, ReadError> read(std::uint64_t index, const Sink& sink) const;

 private:
  struct Archive;
  explicit ZipReader(std::unique_ptr<Archive> archive);
  std::unique_ptr<Archive> archive_;
};

// Whether a Unix mode is a symbolic link.
bool is_symlink_mode(std::uint32_t mode);

}  // namespace launcher_core
