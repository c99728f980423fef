#pragma once
// Starting a Java child from a LaunchSpec and supervising it until it ends: its output arrives
// as raw chunks, it can be asked to stop, and its completion is an exit status or an error.
//
// How it runs: the platform layer's runner reads each pipe with blocking reads on a thread of
// its own and waits for the exit on a third thread (the supervisor). Those threads hand chunks
// and the result to the handle through a lock-guarded queue and wake the awaiting coroutine
// through an Asio channel, so no coroutine ever blocks. A kill request goes straight to the
// runner; `request_kill()` is the one place a shared cancellation signal would be wired to.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"
#include "core/process/launch_spec.hpp"
#include "platform/platform.hpp"

namespace launcher_core {

enum class ProcessStream { Stdout, Stderr };

// "stdout" or "stderr".
std::string_view process_stream_name(ProcessStream stream);

// One chunk of captured output: exactly what one pipe read returned (1 to 8192 bytes), not
// decoded and not split at line ends.
struct ProcessOutput {
  ProcessStream stream = ProcessStream::Stdout;
  std::string bytes;

  bool operator==(const ProcessOutput&) const = default;
};

// A child's completion: its exit code, and whether the launcher's termination ended it.
struct ProcessExit {
  std::uint32_t exit_code = 0;
  bool killed = false;

  bool operator==(const ProcessExit&) const = default;
};

// A launch specification that cannot be turned into a command line.
class ProcessSpecError final : public Error {
 public:
  struct InvalidClasspath {
    PathListJoinError source;
  };
  using Variant = std::variant<InvalidClasspath>;

  // From any one variant (or the variant type), implicitly.
  template <class V>
  requires std::is_constructible_v<Variant, V&&> ProcessSpecError(V&& variant)
      : variant_(std::forward<V>(variant)) {}  // NOLINT: implicit
  const Variant& variant() const { return variant_; }

  std::string message() const override;
  const Error* cause() const override;
  std::string debug() const override;

 private:
  Variant variant_;
};

class ProcessError final : public Error {
 public:
  struct InvalidSpec {
    ProcessSpecError error;
  };
  struct Spawn {
    std::filesystem::path executable_path;
    IoError source;
  };
  struct MissingOutputPipe {
    ProcessStream stream;
  };
  struct Wait {
    IoError source;
  };
  struct Kill {
    IoError source;
  };
  struct ReadOutput {
    ProcessStream stream;
    IoError source;
  };
  struct OutputTaskFailed {
    ProcessStream stream;
    TaskJoinError source;
  };
  struct SupervisorStopped {};
  using Variant = std::variant<InvalidSpec, Spawn, MissingOutputPipe, Wait, Kill, ReadOutput,
                               OutputTaskFailed, SupervisorStopped>;

  // From any one variant (or the variant type), implicitly.
  template <class V>
  requires std::is_constructible_v<Variant, V&&> ProcessError(V&& variant)
      : variant_(std::forward<V>(variant)) {}  // NOLINT: implicit
  const Variant& variant() const { return variant_; }

  std::string message() const override;
  const Error* cause() const override;
  std::string debug() const override;

 private:
  Variant variant_;
};

using ProcessCompletion = std::expected<ProcessExit, ProcessError>;

namespace detail {
struct ProcessChannel;
}

// The handle of a supervised child; owned by one caller, movable, never shared. Dropping it
// while the child runs kills the child and everything it started and returns at once, without
// waiting for their end (the runner reaps the child on its own thread); nothing of the handle
// is touched afterwards. Dropped after `wait_process` has seen the completion, the child is
// reaped by then.
class SupervisedProcess {
 public:
  SupervisedProcess(SupervisedProcess&&) noexcept;
  SupervisedProcess& operator=(SupervisedProcess&&) noexcept;
  ~SupervisedProcess();

  // The next chunk of output in arrival order (in read order within one stream); nullopt once
  // both pipes have ended and every chunk was taken.
  boost::asio::awaitable<std::optional<ProcessOutput>> next_output();

  // Asks for termination. Also valid after the child ended; repeating it changes nothing. A
  // request made after the exit was seen leaves `killed` false.
  void request_kill();

  // The operating system's id of the child.
  std::uint32_t id() const;

 private:
  friend std::expected<SupervisedProcess, ProcessError> spawn_supervised_process(
      boost::asio::any_io_executor, LaunchSpec, platform::ProcessOptions);
  friend boost::asio::awaitable<ProcessCompletion> wait_process(SupervisedProcess);

  SupervisedProcess(std::shared_ptr<detail::ProcessChannel> channel,
                    std::unique_ptr<platform::ChildProcess> child);
  void release();

  std::shared_ptr<detail::ProcessChannel> channel_;
  std::unique_ptr<platform::ChildProcess> child_;
  bool kill_on_drop_ = true;
};

// The command line of a launch specification: the Java executable; the JVM arguments, "-cp", the
// joined classpath, the main class, the game arguments; its working folder.
std::expected<platform::Command, ProcessError> process_command(
    const LaunchSpec& launch, char separator = kClasspathSeparator);

// Starts the launch specification's process without a console window, with empty standard input and
// both output streams captured. Does not suspend; `executor` is where the handle's waits complete.
// Fails with InvalidSpec before anything starts when the classpath cannot be joined, with Spawn
// when the process cannot be started.
std::expected<SupervisedProcess, ProcessError> spawn_supervised_process(
    boost::asio::any_io_executor executor, LaunchSpec launch,
    platform::ProcessOptions options = {});

// Waits for the completion, which comes only after both pipes ended (or, after a kill, were
// abandoned); output not yet taken is discarded with the handle.
boost::asio::awaitable<ProcessCompletion> wait_process(SupervisedProcess process);

// Stops the child: requests termination, discards the remaining output, waits, ignores the
// result.
boost::asio::awaitable<void> wait_game_process(SupervisedProcess process);

}  // namespace launcher_core
