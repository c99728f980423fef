#pragma once
// Writes and reads ZIP archives (and so jars) for fixtures: real archives made with libzip, with
// a fixed modification time so the same entries give the same bytes on every run.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ZipEntryToWrite {
  std::string name;  // as stored; directories end with "/"
  std::string data;  // ignored for directories
  // The Unix mode stored in the external attributes (with the archive made "on Unix"), for
  // example 0100644 for a regular file or 0120777 for a symbolic link; none: made on Windows,
  // with DOS attributes (folder or archive bit) in the low byte.
  std::optional<std::uint32_t> unix_mode = 0100644;
  // For an entry made on Windows: the high 16 bits of its external attributes, which readers
  // must ignore.
  std::uint32_t windows_high_bits = 0;
  bool compress = true;
  // The deflate level, 1 (fastest) to 9; 0: libzip's default (the smallest archive, and by far
  // the slowest on large entries).
  std::uint32_t compression_level = 0;
  // For an entry made on Windows: its MS-DOS attribute byte in place of the usual one (0x10 for
  // a folder, 0x20 for a file).
  std::optional<std::uint8_t> dos_attributes = std::nullopt;

  static ZipEntryToWrite file(std::string name, std::string data, bool compress = true);
  static ZipEntryToWrite directory(std::string name);
  bool is_directory() const { return !name.empty() && name.back() == '/'; }
};

// Writes the entries, in order, to a new archive at `path` (replacing a file there). The error
// is a short text naming what failed.
std::expected<void, std::string> write_zip_file(const std::filesystem::path& path,
                                                const std::vector<ZipEntryToWrite>& entries);
// The same archive as bytes.
std::expected<std::string, std::string> write_zip_bytes(
    const std::vector<ZipEntryToWrite>& entries);

// The "META-INF/MANIFEST.MF" text of a jar, with "Main-Class" when one is given.
std::string jar_manifest(const std::optional<std::string>& main_class);
// Writes a jar: the manifest first, then the entries.
std::expected<void, std::string> write_jar_file(const std::filesystem::path& path,
                                                const std::vector<ZipEntryToWrite>& entries,
                                                const std::optional<std::string>& main_class);

struct ZipEntryContent {
  std::string name;
  std::string data;
  bool is_directory = false;
  std::optional<std::uint32_t> unix_mode;
};

// Every entry of an archive with its content, in archive order.
std::expected<std::vector<ZipEntryContent>, std::string> read_zip_file(
    const std::filesystem::path& path);

}  // namespace test_support
