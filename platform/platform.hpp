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
// started that is still in its group or job, then waits until the supervisor has finished
// (the kill itself plus, at most, the pipe grace period).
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

}  // namespace platform
