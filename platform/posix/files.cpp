// POSIX half of the file calls: descriptors, rename(2), fsync(2).
#ifndef _WIN32

#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// A FileHandle is just the descriptor number and closes nothing by itself, so each opened handle
// needs one close_file call.
int descriptor(FileHandle file) { return static_cast<int>(file); }

}  // namespace

// An existing path fails with EEXIST. Mode 0600 keeps the new file private to its user.
std::expected<FileHandle, std::error_code> create_new_file(const std::filesystem::path& path) {
  // O_EXCL: never opens what is already there, a link included.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return FileHandle{fd};
}

std::expected<FileHandle, std::error_code> open_file_for_reading(const std::filesystem::path& path,
                                                                 ReadOptions options) {
  // O_NONBLOCK lets the open of a FIFO return at once where it would otherwise wait for a writer;
  // file_kind can then tell what was opened.
  const int flags = O_RDONLY | O_CLOEXEC | (options.no_wait ? O_NONBLOCK : 0);
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return FileHandle{fd};
}

// Asks about the open descriptor, so a later rename of the path doesn't change the answer. Links
// were already followed at open.
std::expected<FileKind, std::error_code> file_kind(FileHandle file) {
  struct stat info {};
  if (::fstat(descriptor(file), &info) != 0) return std::unexpected(last_error());
  if (S_ISREG(info.st_mode)) return FileKind::Regular;
  if (S_ISDIR(info.st_mode)) return FileKind::Directory;
  return FileKind::Other;
}

// May return fewer bytes than `size`; zero for a nonzero `size` means end of file. Only
// interrupted calls are repeated.
std::expected<std::size_t, std::error_code> read_file(FileHandle file, char* buffer,
                                                      std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(descriptor(file), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// One successful write may take only part of `bytes`. The caller must compare the count and send
// the rest.
std::expected<std::size_t, std::error_code> write_file(FileHandle file, std::string_view bytes) {
  for (;;) {
    const ssize_t written = ::write(descriptor(file), bytes.data(), bytes.size());
    if (written >= 0) return static_cast<std::size_t>(written);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::error_code flush_file(FileHandle file) {
  if (::fsync(descriptor(file)) != 0) return last_error();
  return {};
}

std::error_code close_file(FileHandle file) {
  // The descriptor is gone after close() even when it reports an error: never retry.
  if (::close(descriptor(file)) != 0 && errno != EINTR) return last_error();
  return {};
}

// rename swaps the name atomically, so readers see the old file or the new one. Both paths must be
// on the same file system, or it fails with EXDEV.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

// Same call as replace_file, so an existing file at `to` is replaced here too.
std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

// Removes the name itself: for a link, the target stays.
std::error_code remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

// Creates one level only, and reports an existing path as EEXIST. The umask narrows 0777.
std::error_code make_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return last_error();
  return {};
}

// The suffix turns "rb" into "rbe". Returns null on failure with the reason in errno, and the
// caller must fclose the result.
std::FILE* open_c_file(const std::filesystem::path& path, std::string_view mode) {
  // "e": close-on-exec, so no program started meanwhile inherits the file.
  return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

// Resolves links and dot segments, which requires the path to exist; otherwise the error is
// returned.
std::expected<std::filesystem::path, std::error_code> canonical_path(
    const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) return std::unexpected(error);
  return canonical;
}

}  // namespace platform

#endif  // _WIN32
