/*
 * Reads files front to back through the platform layer and passes open and read failures on as
 * `IoError`. The whole-file read drives one reader, growing a string in steps of at most 64 KiB. A
 * reader owns its handle while its flag is set; a move hands the flag over, so the handle is
 * closed once.
 */
#include "core/minecraft/file_reader.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace launcher_core {

std::expected<SequentialFileReader, IoError> SequentialFileReader::open(
    const std::filesystem::path& path) {
  auto handle = platform::open_file_for_reading(path, {.sequential = true});
  if (!handle) return std::unexpected(IoError(handle.error()));
  return SequentialFileReader(*handle);
}

SequentialFileReader::SequentialFileReader(SequentialFileReader&& other) noexcept
    : native_(other.native_), open_(std::exchange(other.open_, false)) {}

SequentialFileReader::~SequentialFileReader() {
  if (!open_) return;
  (void)platform::close_file(native_);
}

std::expected<std::size_t, IoError> SequentialFileReader::read_some(char* buffer,
                                                                    std::size_t size) {
  auto read = platform::read_file(native_, buffer, size);
  if (!read) return std::unexpected(IoError(read.error()));
  return *read;
}

std::expected<std::optional<std::string>, IoError> read_file_up_to(
    const std::filesystem::path& path, std::uint64_t limit, std::uint64_t size_hint) {
  auto file = SequentialFileReader::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  std::string content;
  content.reserve(static_cast<std::size_t>(std::min(size_hint, limit)) + 1);
  constexpr std::size_t kStep = 64 * 1024;
  for (;;) {
    // One byte past the limit is asked for, to learn that the file is longer.
    const std::uint64_t room = limit - std::min<std::uint64_t>(content.size(), limit) + 1;
    // With a limit of 10, an empty string asks for 11 bytes: a file of 11 is then known to be too
    // long, while one of 10 leaves room for 1 more and the next read returns 0.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(room, kStep));
    const std::size_t old_size = content.size();
    content.resize(old_size + wanted);
    auto read = file->read_some(content.data() + old_size, wanted);
    if (!read) return std::unexpected(std::move(read.error()));
    // A read may be short, so the unread tail is cut off; only a read of 0 ends the file.
    content.resize(old_size + *read);
    if (*read == 0) return std::optional<std::string>(std::move(content));
    if (content.size() > limit) return std::optional<std::string>();
  }
}

}  // namespace launcher_core
