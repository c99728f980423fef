// Win32 half of the file calls: handles from CreateFileW (sharing read, write and delete),
// MoveFileExW, FlushFileBuffers.
#ifdef _WIN32

#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/win32/wide.hpp"

namespace platform {
namespace {

using detail::last_win32_error;

// Other handles may read, write, rename and delete a file that one of ours holds open, as on
// POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The most bytes one ReadFile or WriteFile call is asked for.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// A HANDLE travels inside FileHandle as its integer value. This function and handle_of are
// inverses; neither opens, duplicates or closes anything.
HANDLE native(FileHandle file) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(file));
}

FileHandle handle_of(HANDLE handle) { return FileHandle{reinterpret_cast<std::intptr_t>(handle)}; }

}  // namespace

// CREATE_NEW makes the existence test and the creation one step: an existing path is an error, and
// of two callers racing for one name only one gets a handle.
std::expected<FileHandle, std::error_code> create_new_file(const std::filesystem::path& path) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_win32_error());
  return handle_of(handle);
}

// The file must already exist. The sequential option only tunes the cache's read-ahead; the bytes
// returned are the same.
std::expected<FileHandle, std::error_code> open_file_for_reading(const std::filesystem::path& path,
                                                                 ReadOptions options) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened.
  const DWORD flags = options.sequential ? FILE_FLAG_SEQUENTIAL_SCAN : FILE_ATTRIBUTE_NORMAL;
  HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_win32_error());
  return handle_of(handle);
}

std::expected<FileKind, std::error_code> file_kind(FileHandle file) {
  // FILE_TYPE_UNKNOWN is both a genuine answer and the failure value. Clearing the last error
  // first lets the test below tell them apart.
  SetLastError(ERROR_SUCCESS);
  const DWORD type = GetFileType(native(file));
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS) {
    return std::unexpected(last_win32_error());
  }
  // Pipes and consoles stop here; the attributes that tell a folder from a file are asked for only
  // on disk handles.
  if (type != FILE_TYPE_DISK) return FileKind::Other;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(native(file), &info)) return std::unexpected(last_win32_error());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::Directory;
  return FileKind::Regular;
}

// Reads at the handle's current position and may return less than asked, so callers loop until
// they get 0, the end of the file. A request for 3 GiB yields at most 1 GiB per call.
std::expected<std::size_t, std::error_code> read_file(FileHandle file, char* buffer,
                                                      std::size_t size) {
  // Capped before the cast: a size of exactly 4 GiB would otherwise become 0 as a DWORD and look
  // like the end of the file.
  const DWORD wanted = static_cast<DWORD>(std::min(size, kMaxTransfer));
  DWORD got = 0;
  if (!ReadFile(native(file), buffer, wanted, &got, nullptr)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(last_win32_error());
  }
  return static_cast<std::size_t>(got);
}

// One call writes at most kMaxTransfer bytes. The caller must compare the result with bytes.size()
// and call again with the rest.
std::expected<std::size_t, std::error_code> write_file(FileHandle file, std::string_view bytes) {
  const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
  DWORD written = 0;
  if (!WriteFile(native(file), bytes.data(), chunk, &written, nullptr)) {
    return std::unexpected(last_win32_error());
  }
  return static_cast<std::size_t>(written);
}

// FlushFileBuffers needs write access, so this suits a handle from create_new_file but not one
// from open_file_for_reading.
std::error_code flush_file(FileHandle file) {
  if (!FlushFileBuffers(native(file))) return last_win32_error();
  return {};
}

std::error_code close_file(FileHandle file) {
  if (!CloseHandle(native(file))) return last_win32_error();
  return {};
}

// An existing target is replaced, and write-through holds the return back until the move has
// reached the disk. Copying is not allowed as a fallback, so a file cannot be moved to another
// volume this way.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_win32_error();
  }
  return {};
}

// Unlike replace_file, this fails when the target already exists.
std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return last_win32_error();
  return {};
}

std::error_code remove_file(const std::filesystem::path& path) {
  if (!DeleteFileW(path.c_str())) return last_win32_error();
  return {};
}

// Creates the last component only: the parent must exist, and a folder that is already there is an
// error.
std::error_code make_directory(const std::filesystem::path& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr)) return last_win32_error();
  return {};
}

// Returns null on failure, with the reason in errno rather than in the Win32 last error. The
// caller closes the stream with fclose.
std::FILE* open_c_file(const std::filesystem::path& path, std::string_view mode) {
  // The mode is ASCII.
  const std::wstring wide_mode(mode.begin(), mode.end());
  return _wfopen(path.c_str(), wide_mode.c_str());
}

// The path must exist, since it is opened to be resolved. Access 0 asks for no right to read the
// contents, and backup semantics lets folders be opened as well.
std::expected<std::filesystem::path, std::error_code> canonical_path(
    const std::filesystem::path& path) {
  // The handle's final path: links and junctions resolved by the system itself.
  HANDLE handle = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_win32_error());
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, text.data(), static_cast<DWORD>(text.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      // Saved before CloseHandle, which may overwrite the last error.
      const std::error_code error = last_win32_error();
      CloseHandle(handle);
      return std::unexpected(error);
    }
    // On success the length leaves out the terminator, so it is below the buffer size; otherwise
    // it is the size to retry with.
    if (length < text.size()) {
      text.resize(length);
      break;
    }
    text.resize(length);  // the size needed, terminator included
  }
  CloseHandle(handle);
  constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";
  constexpr std::wstring_view kLocalPrefix = L"\\\\?\\";
  // The longer prefix is tested first because the shorter one matches it too.
  // \\?\UNC\server\share\a becomes \\server\share\a, and \\?\C:\a becomes C:\a.
  if (text.starts_with(kUncPrefix)) {
    text = L"\\\\" + text.substr(kUncPrefix.size());
  } else if (text.starts_with(kLocalPrefix)) {
    text = text.substr(kLocalPrefix.size());
  }
  return std::filesystem::path(text);
}

}  // namespace platform

#endif  // _WIN32
