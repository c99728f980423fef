#pragma once
// The operating-system services of the launcher behind one interface, implemented once for POSIX
// (platform/posix/) and once for Win32 (platform/win32/). This layer depends on the standard
// library and the system only (with OpenSSL's libcrypto for data protection on POSIX), so it can
// be cross-compiled and tested on its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Child processes
// ---------------------------------------------------------------------------------------------

// The most bytes one pipe read delivers.
inline constexpr std::size_t kOutputChunkSize = 8192;

// After a kill, how long the runner still waits for the output pipes to reach their end. A
// grandchild outside the child's process group can keep them open indefinitely.
inline constexpr std::chrono::milliseconds kPipeGraceAfterKill{2000};

enum class OutputStream { Stdout, Stderr };

// "stdout" or "stderr".
std::string_view output_stream_name(OutputStream stream);

// One program to start. Arguments are passed exactly as given, without a shell: raw bytes on
// POSIX, UTF-8 text on Windows (converted to UTF-16). An argument must not contain NUL.
struct Command {
  std::filesystem::path program;  // made absolute against the launcher's working folder
  std::vector<std::string> arguments;
  std::filesystem::path working_directory;  // empty: the launcher's own
};

// How a child ended.
struct ExitStatus {
  // The exit code. On POSIX a child ended by a signal other than the runner's kill reports
  // 128 + the signal number.
  std::uint32_t code = 0;
  // True when the child ended through the runner's termination (its code is then 1, or its own
  // code when it had ended just before).
  bool killed = false;

  bool operator==(const ExitStatus&) const = default;
};

// Why supervision failed after a successful start.
struct ProcessFailure {
  enum class Kind {
    Wait,          // waiting for the exit failed
    Kill,          // the termination failed
    ReadOutput,    // a pipe read failed
    ReaderFailed,  // a pipe reader ended abnormally (the output consumer threw)
  };
  Kind kind = Kind::Wait;
  OutputStream stream = OutputStream::Stdout;  // ReadOutput, ReaderFailed
  std::error_code error;                       // Wait, Kill, ReadOutput
  std::string what;                            // ReaderFailed

  bool operator==(const ProcessFailure&) const = default;
};

using ProcessResult = std::expected<ExitStatus, ProcessFailure>;

struct ProcessCallbacks {
  // The bytes of one pipe read (1 to kOutputChunkSize), in read order within a stream, called
  // on that stream's reader thread. The two streams' calls may run at the same time.
  std::function<void(OutputStream, std::string_view)> on_output;
  // Both pipes have reached their end (or were abandoned after a kill); no on_output follows.
  std::function<void()> on_output_end;
  // The final result, once, on the supervisor thread, after on_output_end.
  std::function<void(const ProcessResult&)> on_complete;
};

struct ProcessOptions {
  std::chrono::milliseconds pipe_grace = kPipeGraceAfterKill;
};

// A started child with its output readers and supervisor (three threads). Standard input is the
// null device; standard output and standard error are pipes read by the runner. On POSIX the
// child leads its own process group; on Windows it runs in a Job object that kills on close.
//
// The child never outlives this object: destroying it kills the child and everything it
// started that is still in its group or job. Once the result is known the child is reaped
// before the destructor returns; before that the destructor does not wait: the supervisor
// thread finishes by itself (the exit, at most the pipe grace period) and reaps the child. No
// callback runs after the destructor has returned (one under way is waited for, so a callback
// must not drop its own handle).
class ChildProcess {
 public:
  // Starts the command. Fails with the operating system's error when nothing could be started;
  // an argument holding NUL (or, on Windows, invalid UTF-8) fails with invalid_argument
  // before anything starts.
  static std::expected<ChildProcess, std::error_code> start(const Command& command,
                                                            ProcessCallbacks callbacks,
                                                            ProcessOptions options = {});

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Asks for termination: kills the child and its group or job at once. Thread-safe; repeating
  // it has no further effect. Made after the exit was seen, it still stops what the child left
  // running, but the result keeps killed = false.
  void request_kill();

  // Blocks until the result is known (after both pipes ended) and returns it.
  ProcessResult wait();

  std::uint32_t id() const;

  struct State;

 private:
  explicit ChildProcess(std::unique_ptr<State> state);
  void release();
  std::unique_ptr<State> state_;
};

// The command line CreateProcessW receives for a program and its arguments, as UTF-8: the
// program in double quotes, each argument quoted so that CommandLineToArgvW reads it back
// exactly. Fails with invalid_argument for a NUL anywhere or a double quote in the program.
std::expected<std::string, std::error_code> windows_command_line(
    const std::string& program, std::span<const std::string> arguments);

// ---------------------------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------------------------

// The value of an environment variable as UTF-8 (raw bytes on POSIX), or nullopt when it is not
// set. On Windows the name is matched without regard to case, as the system does.
std::optional<std::string> environment_variable(const std::string& name);

// The program's arguments after its own name, as `main` should see them: on Windows read from
// GetCommandLineW with CommandLineToArgvW and converted to UTF-8 (the `argv` of `main` holds them
// in the ANSI code page there, which turns names outside it into "?"); elsewhere the bytes of
// `argv`. Fails with invalid_argument when a Windows argument has no UTF-8 form (an unpaired
// surrogate).
std::expected<std::vector<std::string>, std::error_code> command_line_arguments(int argc,
                                                                                char** argv);

// ---------------------------------------------------------------------------------------------
// Self-update: the program's own file, processes that outlive their starter, waits on other
// processes, whole-file reads and writes, replacement, and the checks of a downloaded
// executable. Every descriptor or handle opened here is close-on-exec / not inheritable.
// ---------------------------------------------------------------------------------------------

// The absolute path of the running program's executable: /proc/self/exe (links resolved by the
// system) on POSIX, GetModuleFileNameW on Windows.
std::expected<std::filesystem::path, std::error_code> current_executable_path();

// The process id: `current_process_id` in platform/system.hpp.

// A process started by `start_detached`. Dropping the object releases the handle without waiting
// and without stopping the process.
class DetachedProcess {
 public:
  DetachedProcess(DetachedProcess&&) noexcept;
  DetachedProcess& operator=(DetachedProcess&&) noexcept;
  DetachedProcess(const DetachedProcess&) = delete;
  DetachedProcess& operator=(const DetachedProcess&) = delete;
  ~DetachedProcess();

  std::uint32_t id() const;
  // Whether the process has ended, without waiting: its exit code (POSIX: 128 + the signal
  // number for a process ended by a signal), or nothing while it runs.
  std::expected<std::optional<std::uint32_t>, std::error_code> try_wait();
  // Waits at most `limit` for the end; the exit code, or nothing while it still runs.
  std::expected<std::optional<std::uint32_t>, std::error_code> wait_for(
      std::chrono::milliseconds limit);
  // Ends the process (SIGKILL / TerminateProcess). Not an error when it has already ended.
  std::error_code terminate();

  struct State;

 private:
  friend std::expected<DetachedProcess, std::error_code> start_detached(const Command& command);
  explicit DetachedProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Starts a program that is not tied to this process: no output pipes, no process group or Job
// object of the launcher, nothing inherited but the standard streams. POSIX: posix_spawn in a new
// session (POSIX_SPAWN_SETSID) with every descriptor from 3 up closed, retried for a short while
// when the program file is still open for writing somewhere (ETXTBSY). Windows: CreateProcessW
// with CREATE_NO_WINDOW and no inherited handles.
std::expected<DetachedProcess, std::error_code> start_detached(const Command& command);

// A handle on another process, by its id, that can be waited on: pidfd_open on Linux (a process
// that has ended but is not reaped yet counts as ended), OpenProcess with SYNCHRONIZE on Windows.
class ProcessWaitHandle {
 public:
  static std::expected<ProcessWaitHandle, std::error_code> open(std::uint32_t process_id);

  ProcessWaitHandle(ProcessWaitHandle&&) noexcept;
  ProcessWaitHandle& operator=(ProcessWaitHandle&&) noexcept;
  ProcessWaitHandle(const ProcessWaitHandle&) = delete;
  ProcessWaitHandle& operator=(const ProcessWaitHandle&) = delete;
  ~ProcessWaitHandle();

  // Waits at most `limit`; true once the process has ended.
  std::expected<bool, std::error_code> wait_for_exit(std::chrono::milliseconds limit);

 private:
  explicit ProcessWaitHandle(std::intptr_t native) : native_(native) {}
  std::intptr_t native_ = -1;  // descriptor or HANDLE
};

// A lock on a file, held until the object is dropped or the process ends. Processes that work in
// a folder take it shared; one that takes it exclusively learns that none does, and keeps the
// others out while it holds it. Locks taken through different opens conflict in one process too.
// The file is created when missing (on POSIX mode 0600, never through a link). POSIX: flock;
// Windows: LockFileEx on the file's first byte, the file opened with every kind of sharing.
// Never inherited by a started program.
enum class FileLockMode { Shared, Exclusive };

class FileLock {
 public:
  // The lock, or nothing when a conflicting lock is held; never waits.
  static std::expected<std::optional<FileLock>, std::error_code> try_lock(
      const std::filesystem::path& path, FileLockMode mode);

  FileLock(FileLock&&) noexcept;
  FileLock& operator=(FileLock&&) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t native) : native_(native) {}
  std::intptr_t native_ = -1;  // descriptor or HANDLE
};

// A file opened for reading.
class InputFile {
 public:
  static std::expected<InputFile, std::error_code> open(const std::filesystem::path& path);

  InputFile(InputFile&&) noexcept;
  InputFile& operator=(InputFile&&) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Reads at the current position; 0 at the end.
  std::expected<std::size_t, std::error_code> read(std::span<char> buffer);
  // Reads at `offset` (the current position is left alone on POSIX); fewer bytes only at the end.
  std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset, std::span<char> buffer);
  std::expected<std::uint64_t, std::error_code> size();
  // The descriptor or HANDLE, still owned by this object.
  std::intptr_t native_handle() const { return native_; }

 private:
  explicit InputFile(std::intptr_t native) : native_(native) {}
  std::intptr_t native_ = -1;
};

// Writes `bytes` as the whole content of the file, creating it or replacing its content.
std::expected<void, std::error_code> write_file(const std::filesystem::path& path,
                                                std::string_view bytes);
// Appends `bytes` to the file in one write, creating it when missing.
std::expected<void, std::error_code> append_to_file(const std::filesystem::path& path,
                                                    std::string_view bytes);
// Copies a file's content over `to` (created or truncated). The copy keeps the permission bits
// of the original, so an executable stays executable; it is closed before this returns.
std::expected<void, std::error_code> copy_file_keeping_permissions(
    const std::filesystem::path& from, const std::filesystem::path& to);
// Moving one file over another: `replace_file` in platform/files.hpp.

// Whether an error says that nothing is at a path: `is_not_found_error` in platform/system.hpp.

// What a path names, links not followed.
enum class EntryKind {
  RegularFile,
  Directory,
  // A symbolic link; on Windows any reparse point whose tag marks a name surrogate (symbolic
  // links, junctions).
  Link,
  Other,
};
// The kind of the entry at `path`; its error when there is none or it cannot be examined.
std::expected<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path);
// Whether the file at `path` (links not followed) has an execute permission bit. Windows has
// none: always true there.
std::expected<bool, std::error_code> has_execute_permission(const std::filesystem::path& path);

// The executable formats a launcher release may carry.
enum class ExecutableFormat {
  WindowsX64,  // PE32+ image for x86-64
  LinuxX64,    // ELF 64-bit little-endian for x86-64
};

// The format of this system's launcher.
ExecutableFormat host_executable_format();

struct ExecutableHeaderError {
  enum class Kind {
    Unreadable,     // the file could not be opened, measured or read where the header says
    NotExecutable,  // the bytes are not an executable of the expected format
  };
  Kind kind = Kind::NotExecutable;
  std::error_code error;  // Unreadable
};

// Checks the header of an executable without running it.
//   WindowsX64: the first 64 bytes (a shorter file is not an executable) start with "MZ"; the
//     32-bit PE header offset at 60 is at least 64; the file holds 26 bytes there: "PE\0\0",
//     machine 0x8664, the executable-image flag 0x0002 and the PE32+ magic 0x020B.
//   LinuxX64: the first 64 bytes show "\x7fELF", 64-bit, little-endian, ELF version 1, type
//     EXEC or DYN, machine 62 (x86-64), a program header table at offset 64 or later with
//     entries of 56 bytes, and the file reaches the end of that table.
// Offsets and lengths are computed in 64 bits.
std::expected<void, ExecutableHeaderError> check_executable_header(
    const std::filesystem::path& path, ExecutableFormat format);

// The fixed version record of an executable, laid out as Windows' VS_FIXEDFILEINFO (52 bytes).
struct FixedVersionRecord {
  std::uint32_t signature = 0;  // 0xFEEF04BD
  std::uint32_t struct_version = 0;
  std::uint32_t file_version_ms = 0;  // major << 16 | minor
  std::uint32_t file_version_ls = 0;  // patch << 16 | build
  std::uint32_t product_version_ms = 0;
  std::uint32_t product_version_ls = 0;
  std::uint32_t file_flags_mask = 0;
  std::uint32_t file_flags = 0;
  std::uint32_t file_os = 0;
  std::uint32_t file_type = 0;
  std::uint32_t file_subtype = 0;
  std::uint32_t file_date_ms = 0;
  std::uint32_t file_date_ls = 0;

  bool operator==(const FixedVersionRecord&) const = default;
};

inline constexpr std::size_t kFixedVersionRecordSize = 52;
inline constexpr std::uint32_t kFixedVersionSignature = 0xFEEF04BD;
// The largest version resource (or version note section) that is read.
inline constexpr std::uint64_t kMaxVersionResourceSize = 1048576;
// Where a Linux executable carries its record: a note of this owner in this section.
inline constexpr std::string_view kVersionNoteSection = ".note.quorvale.version";
inline constexpr std::string_view kVersionNoteOwner = "Quorvale";
inline constexpr std::uint32_t kVersionNoteType = 1;

struct VersionReadError {
  enum class Kind {
    NoVersionInformation,  // no version resource or note, an empty one, or one above 1 MiB
    Incomplete,            // no fixed record in it, or one shorter than 52 bytes
    System,                // reading failed
  };
  Kind kind = Kind::NoVersionInformation;
  std::error_code error;  // System
};

// Reads the fixed version record of an executable without running it: its VERSIONINFO resource
// (GetFileVersionInfoW, then VerQueryValueW of the root block) on Windows, its version note
// elsewhere.
std::expected<FixedVersionRecord, VersionReadError> read_executable_version(
    const std::filesystem::path& path);

// The version note of an ELF file: the section named `kVersionNoteSection` (found through the
// section headers, which `strip` keeps), the first note in it whose owner is "Quorvale", and the
// first 52 bytes of its description. Works on any system.
std::expected<FixedVersionRecord, VersionReadError> read_version_note(
    const std::filesystem::path& path);

}  // namespace platform
