#pragma once
// Reading ZIP archives (libzip underneath). Entry names are given as stored in the archive, raw
// bytes with no re-encoding; callers check them (`sanitize_relative_path`) before use.
// Everything here blocks: run it on the blocking pool.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/errors/foreign_errors.hpp"

namespace launcher_core {

// File-type bits of a Unix mode.
inline constexpr std::uint32_t kUnixFileTypeMask = 0xF000;
inline constexpr std::uint32_t kUnixDirectory = 0x4000;
inline constexpr std::uint32_t kUnixRegularFile = 0x8000;
inline constexpr std::uint32_t kUnixSymlink = 0xA000;

struct ZipEntryInfo {
  std::uint64_t index = 0;
  // The name as stored, without any re-encoding.
  std::string name;
  // The name ends with "/" (or "\", which some Windows tools write).
  bool is_directory = false;
  // The uncompressed size the archive declares; the data may differ in a damaged or hostile
  // archive.
  std::uint64_t uncompressed_size = 0;
  // The Unix mode, when the entry was made on a Unix-like system (the high 16 bits of its
  // external attributes); nothing for entries made elsewhere.
  std::optional<std::uint32_t> unix_mode;
  // The MS-DOS attribute byte (0x10: folder), when the entry was made on MS-DOS or Windows (the
  // low byte of its external attributes); nothing for entries made elsewhere.
  std::optional<std::uint8_t> dos_attributes;
};

// The MS-DOS folder attribute.
inline constexpr std::uint8_t kDosDirectoryAttribute = 0x10;

class ZipArchive;

// Streams one entry's uncompressed data. Lives no longer than its archive.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  // Reads up to `buffer.size()` bytes; 0 at the end of the data. A damaged entry (bad
  // compressed data, a checksum mismatch at the end) is an error.
  std::expected<std::size_t, ZipError> read(std::span<char> buffer);

 private:
  friend class ZipArchive;
  explicit ZipEntryReader(void* file) : file_(file) {}
  void* file_ = nullptr;  // zip_file_t
};

class ZipArchive {
 public:
  // Why an archive could not be opened: the file itself, or its content as a ZIP archive.
  using OpenError = std::variant<IoError, ZipError>;

  // Opens the file read-only. Duplicate names are not refused here.
  static std::expected<ZipArchive, OpenError> open(const std::filesystem::path& path);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  std::uint64_t entry_count() const;
  std::expected<ZipEntryInfo, ZipError> entry(std::uint64_t index) const;
  std::expected<ZipEntryReader, ZipError> open_entry(std::uint64_t index) const;

 private:
  explicit ZipArchive(void* archive) : archive_(archive) {}
  void close() noexcept;
  void* archive_ = nullptr;  // zip_t
};

}  // namespace launcher_core
