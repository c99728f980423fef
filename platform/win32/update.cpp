// Win32 half of the self-update's services: the own executable through GetModuleFileNameW,
// detached starts with CreateProcessW (CREATE_NO_WINDOW, no inherited handles, no Job object of
// the launcher), waits through process handles opened with SYNCHRONIZE, whole-file reads and
// writes through non-inheritable handles, CopyFileExW, MoveFileExW with MOVEFILE_REPLACE_EXISTING,
// reparse-point aware entry kinds, and the VERSIONINFO resource.
#ifdef _WIN32

#include <windows.h>
// after windows.h
#include <winver.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "platform/win32/wide.hpp"

namespace platform {
namespace {

using detail::last_win32_error;
using detail::win32_error;

HANDLE as_handle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// Clamps a limit to what a wait call takes as a finite time. A limit of -5 becomes 0, a plain
// poll, and anything above 4294967294 becomes that number, about 49.7 days, because the next value
// is INFINITE and would wait without end.
DWORD wait_milliseconds(std::chrono::milliseconds limit) {
  const auto count = std::max<std::int64_t>(0, limit.count());
  return static_cast<DWORD>(std::min<std::int64_t>(count, INFINITE - 1));
}

}  // namespace

// The API reports no needed size, only truncation, so the buffer doubles until the path fits: 260,
// 520, 1040 and so on up to 33280 characters. That last size is past the 32768 limit, so a path
// that still does not fit ends in an error.
std::expected<std::filesystem::path, std::error_code> current_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(last_win32_error());
    // A length equal to the buffer size means the path was cut; a complete one is shorter, since
    // its terminator needs room too.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    // Truncated: try again with more room.
    if (buffer.size() >= 32768) return std::unexpected(win32_error(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

// ---------------------------------------------------------------------------------------------
// Detached processes

struct DetachedProcess::State {
  // Owned by this State and closed with it. Closing the handle does not end the process.
  HANDLE process = nullptr;
  DWORD id = 0;

  ~State() {
    if (process != nullptr) CloseHandle(process);
  }

  // Gives the exit code once the process has ended, an empty optional while it still runs, and an
  // error if the wait itself failed. The wait decides whether it ended, because the value
  // GetExitCodeProcess reports for a running process, 259, is also a possible exit code.
  std::expected<std::optional<std::uint32_t>, std::error_code> wait(DWORD milliseconds) {
    const DWORD woken = WaitForSingleObject(process, milliseconds);
    if (woken == WAIT_TIMEOUT) return std::nullopt;
    if (woken != WAIT_OBJECT_0) return std::unexpected(last_win32_error());
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return std::unexpected(last_win32_error());
    return static_cast<std::uint32_t>(code);
  }
};

// State is complete at this point, which the unique_ptr needs to destroy it. A moved-from
// DetachedProcess has no State, and the methods below dereference it unchecked, so it may only be
// destroyed or assigned to.
DetachedProcess::DetachedProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
DetachedProcess::DetachedProcess(DetachedProcess&&) noexcept = default;
DetachedProcess& DetachedProcess::operator=(DetachedProcess&&) noexcept = default;
DetachedProcess::~DetachedProcess() = default;

std::uint32_t DetachedProcess::id() const { return state_->id; }

// A zero timeout makes this a poll that returns at once.
std::expected<std::optional<std::uint32_t>, std::error_code> DetachedProcess::try_wait() {
  return state_->wait(0);
}

std::expected<std::optional<std::uint32_t>, std::error_code> DetachedProcess::wait_for(
    std::chrono::milliseconds limit) {
  return state_->wait(wait_milliseconds(limit));
}

// Ends the process with exit code 1. TerminateProcess only starts the ending, so a caller that
// needs the process gone must still wait for it.
std::error_code DetachedProcess::terminate() {
  if (TerminateProcess(state_->process, 1)) return {};
  // Saved before the wait below, which may change the last error.
  const DWORD error = GetLastError();
  // A process that has already ended cannot be terminated; that is no failure.
  if (WaitForSingleObject(state_->process, 0) == WAIT_OBJECT_0) return {};
  return win32_error(error);
}

// Starts the program and keeps its process handle, so the caller can wait for it or terminate it
// later. The command line is built in UTF-8 by the shared windows_command_line and then widened,
// so a path or argument that is not valid Unicode fails here, before a process exists.
std::expected<DetachedProcess, std::error_code> start_detached(const Command& command) {
  std::error_code absolute_error;
  // Resolved against this process's current folder, before the working folder of the new process
  // comes into play. The full path also goes in as the application name, so the system does no
  // search for it.
  const std::filesystem::path program = std::filesystem::absolute(command.program, absolute_error);
  if (absolute_error) return std::unexpected(absolute_error);
  const auto program_utf8 = detail::narrow(program.native());
  if (!program_utf8) return std::unexpected(program_utf8.error());
  const auto line_utf8 = windows_command_line(*program_utf8, command.arguments);
  if (!line_utf8) return std::unexpected(line_utf8.error());
  auto line = detail::widen(*line_utf8);
  if (!line) return std::unexpected(line.error());

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // Null makes the new process start in this process's current folder.
  const wchar_t* directory =
      command.working_directory.empty() ? nullptr : command.working_directory.c_str();
  // No inherited handles: an inherited instance mutex or log file would outlive this process.
  if (!CreateProcessW(program.c_str(), line->data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, directory, &startup, &info)) {
    return std::unexpected(last_win32_error());
  }
  // Only the thread handle is dropped here; the process handle passes to State, which closes it.
  CloseHandle(info.hThread);
  auto state = std::make_unique<DetachedProcess::State>();
  state->process = info.hProcess;
  state->id = info.dwProcessId;
  return DetachedProcess(std::move(state));
}

// ---------------------------------------------------------------------------------------------
// Waiting for another process

ProcessWaitHandle::ProcessWaitHandle(ProcessWaitHandle&& other) noexcept
    : native_(std::exchange(other.native_, -1)) {}

// Closes the handle held so far and leaves the source at -1, the mark for no handle. Without the
// self-assignment test an object moved onto itself would close the handle it is meant to keep.
ProcessWaitHandle& ProcessWaitHandle::operator=(ProcessWaitHandle&& other) noexcept {
  if (this != &other) {
    if (native_ != -1) CloseHandle(as_handle(native_));
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

ProcessWaitHandle::~ProcessWaitHandle() {
  if (native_ != -1) CloseHandle(as_handle(native_));
}

// Asks for SYNCHRONIZE alone, which is enough to wait and is granted more readily than wider
// rights. The handle pins the process object, so a later reuse of the process id cannot redirect
// the wait. An id with no process is an error here, not an exit.
std::expected<ProcessWaitHandle, std::error_code> ProcessWaitHandle::open(
    std::uint32_t process_id) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
  if (process == nullptr) return std::unexpected(last_win32_error());
  return ProcessWaitHandle(reinterpret_cast<std::intptr_t>(process));
}

// True means the process has ended, false that the limit ran out first. A limit of zero or less
// only polls.
std::expected<bool, std::error_code> ProcessWaitHandle::wait_for_exit(
    std::chrono::milliseconds limit) {
  const DWORD woken = WaitForSingleObject(as_handle(native_), wait_milliseconds(limit));
  if (woken == WAIT_OBJECT_0) return true;
  if (woken == WAIT_TIMEOUT) return false;
  return std::unexpected(last_win32_error());
}

// ---------------------------------------------------------------------------------------------
// File locks

FileLock::FileLock(FileLock&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

// An assigned-over lock is released first, since its handle is closed before the new one is taken.
FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (native_ != -1) CloseHandle(as_handle(native_));
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (native_ != -1) CloseHandle(as_handle(native_));  // closing releases the lock
}

// Opens or creates the lock file and tries to lock it without waiting. An empty optional means
// another holder is in the way; an error means the file could not be opened or locked for a
// different reason. Shared holders can coexist, an exclusive one admits nobody else.
std::expected<std::optional<FileLock>, std::error_code> FileLock::try_lock(
    const std::filesystem::path& path, FileLockMode mode) {
  // Every kind of sharing: the holders open the file at the same time, and whoever removes the
  // folder later must be able to delete it. A handle of CreateFileW is not inheritable here.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_win32_error());
  // The object owns the handle from here, so each return below that does not hand it out closes
  // the file.
  FileLock lock(reinterpret_cast<std::intptr_t>(file));
  // The zeroed OVERLAPPED sets the range to start at offset 0, and one byte is locked. Callers
  // must agree on this range to exclude each other; the byte need not exist, so an empty file
  // works.
  OVERLAPPED start{};
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
  if (mode == FileLockMode::Exclusive) flags |= LOCKFILE_EXCLUSIVE_LOCK;
  if (LockFileEx(file, flags, 0, 1, 0, &start)) return std::optional<FileLock>(std::move(lock));
  // Read before lock is destroyed on return, because closing its handle could change the last
  // error.
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return std::optional<FileLock>();
  return std::unexpected(win32_error(error));
}

// ---------------------------------------------------------------------------------------------
// Files

InputFile::InputFile(InputFile&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

// The same exchange as in the other handle owners: close the old file, take the new one, leave -1
// behind.
InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (native_ != -1) CloseHandle(as_handle(native_));
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

InputFile::~InputFile() {
  if (native_ != -1) CloseHandle(as_handle(native_));
}

// Full sharing lets others go on writing, renaming or deleting the file while it is read. The file
// must exist, and a directory is refused, as the flag needed to open one is not given.
std::expected<InputFile, std::error_code> InputFile::open(const std::filesystem::path& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_win32_error());
  return InputFile(reinterpret_cast<std::intptr_t>(file));
}

// Reads from the current position and advances it. The count may be smaller than the buffer, and
// zero for a non-empty buffer means the end of the file, so callers loop until then.
std::expected<std::size_t, std::error_code> InputFile::read(std::span<char> buffer) {
  DWORD count = 0;
  // ReadFile takes a 32-bit count, so one call asks for at most 1 GiB; a larger span is filled by
  // further calls.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!ReadFile(as_handle(native_), buffer.data(), want, &count, nullptr)) {
    return std::unexpected(last_win32_error());
  }
  return static_cast<std::size_t>(count);
}

// Reads at an absolute offset given in the OVERLAPPED. On a handle opened for synchronous use, as
// here, this also moves the position from which read goes on, so mixing the two needs care.
std::expected<std::size_t, std::error_code> InputFile::read_at(std::uint64_t offset,
                                                               std::span<char> buffer) {
  OVERLAPPED position{};
  // The offset is passed as two 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD count = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!ReadFile(as_handle(native_), buffer.data(), want, &count, &position)) {
    // With an explicit offset, reading at or past the end is reported as an error; it is turned
    // into the zero count that read gives there.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(last_win32_error());
  }
  return static_cast<std::size_t>(count);
}

std::expected<std::uint64_t, std::error_code> InputFile::size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(as_handle(native_), &size)) return std::unexpected(last_win32_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

namespace {

// The shared loop behind write_file and append_to_file; access and disposition alone decide
// between replacing and appending. Others may read the file meanwhile but not open it for writing.
// Empty bytes still create the file, or truncate it under CREATE_ALWAYS. A failure midway leaves
// what was already written.
std::expected<void, std::error_code> write_with(const std::filesystem::path& path,
                                                std::string_view bytes, DWORD access,
                                                DWORD disposition) {
  const HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_win32_error());
  std::expected<void, std::error_code> result;
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file, bytes.data(), want, &written, nullptr)) {
      result = std::unexpected(last_win32_error());
      break;
    }
    // Advances by what was really written, so a short write continues with the remainder.
    bytes.remove_prefix(written);
  }
  // A failed close is reported only when the writes succeeded, so the first error is the one the
  // caller sees.
  if (!CloseHandle(file) && result) result = std::unexpected(last_win32_error());
  return result;
}

}  // namespace

std::expected<void, std::error_code> write_file(const std::filesystem::path& path,
                                                std::string_view bytes) {
  return write_with(path, bytes, GENERIC_WRITE, CREATE_ALWAYS);
}

std::expected<void, std::error_code> append_to_file(const std::filesystem::path& path,
                                                    std::string_view bytes) {
  // Append-only access: every write goes to the end of the file.
  return write_with(path, bytes, FILE_APPEND_DATA, OPEN_ALWAYS);
}

// Flags of 0 let the copy replace an existing destination file.
std::expected<void, std::error_code> copy_file_keeping_permissions(
    const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, 0)) {
    return std::unexpected(last_win32_error());
  }
  return {};
}

// Looks at the entry through a handle, so the attributes and the reparse tag come from the same
// object even if the path changes meanwhile. A missing entry is an error, not a kind.
std::expected<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path) {
  // The entry itself, not what a link or junction points to.
  const HANDLE entry = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (entry == INVALID_HANDLE_VALUE) return std::unexpected(last_win32_error());
  FILE_ATTRIBUTE_TAG_INFO info{};
  const BOOL known = GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &info, sizeof(info));
  // The error is taken before CloseHandle, which could replace it.
  const std::error_code error = known ? std::error_code() : last_win32_error();
  CloseHandle(entry);
  if (!known) return std::unexpected(error);
  // Only name surrogates, such as symbolic links and junctions, stand for another path. Other
  // reparse points fall through and count as the file or directory they are. This test comes first
  // because a junction carries the directory attribute as well.
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      IsReparseTagNameSurrogate(info.ReparseTag)) {
    return EntryKind::Link;
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Directory;
  if ((info.FileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
  return EntryKind::RegularFile;
}

// No permission bit is consulted: an entry that entry_kind can classify gives true, and its error
// is passed on otherwise.
std::expected<bool, std::error_code> has_execute_permission(const std::filesystem::path& path) {
  auto kind = entry_kind(path);
  if (!kind) return std::unexpected(kind.error());
  return true;
}

// Reads the fixed part of the version resource in three steps: its size, the whole block, then the
// root record inside it. Each step has its own error kind, and only System carries an error code.
std::expected<FixedVersionRecord, VersionReadError> read_executable_version(
    const std::filesystem::path& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  // The API answers 0 for any failure, so a file that is not there also ends as
  // NoVersionInformation. The upper bound limits the allocation, as the size comes from the file.
  if (size == 0 || size > kMaxVersionResourceSize) {
    return std::unexpected(VersionReadError{VersionReadError::Kind::NoVersionInformation, {}});
  }
  // Zeroed, and a multiple of 8 bytes, so the records inside are aligned as the API expects.
  std::vector<std::uint64_t> buffer((static_cast<std::size_t>(size) + 7) / 8, 0);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, buffer.data())) {
    return std::unexpected(VersionReadError{VersionReadError::Kind::System, last_win32_error()});
  }
  void* fixed = nullptr;
  UINT fixed_size = 0;
  // The backslash selects the root record. The returned pointer leads into buffer, so the record
  // is copied out before buffer goes away.
  if (!VerQueryValueW(buffer.data(), L"\\", &fixed, &fixed_size) || fixed == nullptr ||
      fixed_size < kFixedVersionRecordSize) {
    return std::unexpected(VersionReadError{VersionReadError::Kind::Incomplete, {}});
  }
  VS_FIXEDFILEINFO info{};
  std::memcpy(&info, fixed, sizeof(info));
  // The values are passed on as read; the signature is copied too but not compared here.
  FixedVersionRecord record;
  record.signature = info.dwSignature;
  record.struct_version = info.dwStrucVersion;
  record.file_version_ms = info.dwFileVersionMS;
  record.file_version_ls = info.dwFileVersionLS;
  record.product_version_ms = info.dwProductVersionMS;
  record.product_version_ls = info.dwProductVersionLS;
  record.file_flags_mask = info.dwFileFlagsMask;
  record.file_flags = info.dwFileFlags;
  record.file_os = info.dwFileOS;
  record.file_type = info.dwFileType;
  record.file_subtype = info.dwFileSubtype;
  record.file_date_ms = info.dwFileDateMS;
  record.file_date_ls = info.dwFileDateLS;
  return record;
}

}  // namespace platform

#endif  // _WIN32
