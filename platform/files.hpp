#pragma once
// Files and folders through the operating system's own calls, implemented in platform/posix/
// and platform/win32/. Every call blocks. Failures are the system's error codes: errno values
// (generic category) on POSIX, Win32 error codes (system category) on Windows.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform {

// An open file as the system knows it: a file descriptor on POSIX, a HANDLE on Windows. It is
// not owned: whoever opened it closes it with `close_file`.
enum class FileHandle : std::intptr_t {};

// Creates a new file for reading and writing; fails (an "already exists" error) when anything
// is at `path`, and never follows a link there. Other handles may open, rename and delete the
// file while it is open. On POSIX only the owner may read it.
std::expected<FileHandle, std::error_code> create_new_file(const std::filesystem::path& path);

struct ReadOptions {
  // The file is read once from front to back (a hint for the system's cache).
  bool sequential = false;
  // On POSIX a FIFO opens at once instead of waiting for a writer (reads then never wait
  // either); for callers that refuse what is not a regular file.
  bool no_wait = false;
};

// Opens an existing file for reading. Other handles may write, rename and delete the file while
// it is open. Where the system refuses to open a folder this way (Windows), opening one fails.
std::expected<FileHandle, std::error_code> open_file_for_reading(const std::filesystem::path& path,
                                                                 ReadOptions options = {});

enum class FileKind { Regular, Directory, Other };

// What an open handle refers to: a regular file, a folder, or anything else (a FIFO, a device,
// a socket).
std::expected<FileKind, std::error_code> file_kind(FileHandle file);

// Reads up to `size` bytes; 0 at the end of the file. Interrupted reads are repeated.
std::expected<std::size_t, std::error_code> read_file(FileHandle file, char* buffer,
                                                      std::size_t size);

// Writes some of `bytes` (at least one byte unless the system wrote none); the count written.
// Interrupted writes are repeated.
std::expected<std::size_t, std::error_code> write_file(FileHandle file, std::string_view bytes);

// Writes the file's data and metadata through to the disk (fsync, FlushFileBuffers).
std::error_code flush_file(FileHandle file);

// Closes the handle. The handle is gone afterwards even when an error is reported: never close
// it again. An interrupted close on POSIX counts as done.
std::error_code close_file(FileHandle file);

// Moves the file `from` over `to` in one step, replacing a file at `to` (rename; MoveFileExW
// with replacement, written through). On Windows it fails while another handle holds the file
// at `to` open; `to` is then unchanged.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames a file or a folder, written through on Windows. Meant for a `to` where nothing is:
// on Windows an existing `to` makes it fail, on POSIX a file there is replaced.
std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes the file at `path` (a link itself, never what it points to).
std::error_code remove_file(const std::filesystem::path& path);

// Creates one folder; fails (an "already exists" error) when anything is at `path`.
std::error_code make_directory(const std::filesystem::path& path);

// Opens a C stream on the file at `path` with an fopen mode ("rb", "wb"), the path passed to the
// system as it is (UTF-16 on Windows, bytes on POSIX). The stream is never inherited by a started
// program. On failure gives nullptr and sets errno.
std::FILE* open_c_file(const std::filesystem::path& path, std::string_view mode);

// The absolute path of what `path` names, with every link, junction, "." and ".." resolved by
// the system, in its ordinary form (on Windows without the "\\?\" long-path prefix: "C:\..." or
// "\\server\share\..."). Fails when nothing is there.
std::expected<std::filesystem::path, std::error_code> canonical_path(
    const std::filesystem::path& path);

}  // namespace platform
