#include "core/minecraft/file_reader.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace launcher_core {

std::expected<SequentialFileReader, IoError> SequentialFileReader::open(
    const std::filesystem::path& path) {
#ifdef _WIN32
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(IoError::last_system_error());
  return SequentialFileReader(handle);
#else
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::last_system_error());
  return SequentialFileReader(fd);
#endif
}

SequentialFileReader::SequentialFileReader(SequentialFileReader&& other) noexcept
    : native_(other.native_), open_(std::exchange(other.open_, false)) {}

SequentialFileReader::~SequentialFileReader() {
  if (!open_) return;
#ifdef _WIN32
  CloseHandle(native_);
#else
  ::close(native_);
#endif
}

std::expected<std::size_t, IoError> SequentialFileReader::read_some(char* buffer,
                                                                    std::size_t size) {
#ifdef _WIN32
  DWORD read = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(native_, buffer, wanted, &read, nullptr)) {
    return std::unexpected(IoError::last_system_error());
  }
  return static_cast<std::size_t>(read);
#else
  for (;;) {
    const ssize_t read = ::read(native_, buffer, size);
    if (read >= 0) return static_cast<std::size_t>(read);
    if (errno != EINTR) return std::unexpected(IoError::last_system_error());
  }
#endif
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
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(room, kStep));
    const std::size_t old_size = content.size();
    content.resize(old_size + wanted);
    auto read = file->read_some(content.data() + old_size, wanted);
    if (!read) return std::unexpected(std::move(read.error()));
    content.resize(old_size + *read);
    if (*read == 0) return std::optional<std::string>(std::move(content));
    if (content.size() > limit) return std::optional<std::string>();
  }
}

}  // namespace launcher_core
