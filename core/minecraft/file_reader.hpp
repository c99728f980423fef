#pragma once
// Reading files for hashing and parsing: one open file read front to back with the caller's
// buffer, and a whole-file read with a size cap. Everything here blocks: run it on the blocking
// pool.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/errors/foreign_errors.hpp"
#include "platform/files.hpp"

namespace launcher_core {

// A file opened for reading, closed when dropped.
class SequentialFileReader {
 public:
  static std::expected<SequentialFileReader, IoError> open(const std::filesystem::path& path);

  SequentialFileReader(SequentialFileReader&& other) noexcept;
  SequentialFileReader& operator=(SequentialFileReader&&) = delete;
  SequentialFileReader(const SequentialFileReader&) = delete;
  SequentialFileReader& operator=(const SequentialFileReader&) = delete;
  ~SequentialFileReader();

  // Reads up to `size` bytes into `buffer`; 0 at the end of the file.
  std::expected<std::size_t, IoError> read_some(char* buffer, std::size_t size);

 private:
  using Native = platform::FileHandle;
  explicit SequentialFileReader(Native native) : native_(native), open_(true) {}

  Native native_{};
  bool open_ = false;
};

// The whole file, or nothing beyond `limit` bytes: a file that turns out longer while it is
// read gives `std::nullopt` in place of its content. `size_hint` (the size the file's metadata
// gave) only sizes the buffer up front.
std::expected<std::optional<std::string>, IoError> read_file_up_to(
    const std::filesystem::path& path, std::uint64_t limit, std::uint64_t size_hint = 0);

}  // namespace launcher_core
