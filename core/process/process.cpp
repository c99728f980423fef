/*
 * Builds a Java command line from a launch specification, starts it and lets coroutines await what
 * the child writes and how it ends. The runner's callbacks store chunks, an end-of-output mark and
 * the completion in a lock-guarded channel and then signal it; the handle's coroutines check that
 * state under the lock and wait on the signal while nothing is there. The callbacks and the handle
 * share ownership of the channel, so either side may go first. Chunks are taken once each and the
 * completion is moved out, so one consumer per handle is assumed.
 */
#include "core/process/process.hpp"

#include <fmt/format.h>

#include <deque>
#include <mutex>
#include <utility>

#include "core/errors/error_support.hpp"
#include "core/errors/text.hpp"
#include "core/runtime/thread_signal.hpp"

namespace launcher_core {

namespace {

std::string quoted_stream(ProcessStream stream) { return quote_text(process_stream_name(stream)); }

}  // namespace

std::string_view process_stream_name(ProcessStream stream) {
  return stream == ProcessStream::Stdout ? "stdout" : "stderr";
}

// ---------------------------------------------------------------------------------------------
// Texts, causes and diagnostic forms
// ---------------------------------------------------------------------------------------------

std::string ProcessSpecError::message() const {
  return std::visit(Overloaded{[](const InvalidClasspath&) -> std::string {
                      return "classpath contains a path-list separator";
                    }},
                    variant_);
}

// The pointer leads into this error's own variant, so it is good only while this object lives and
// is not assigned to.
const Error* ProcessSpecError::cause() const {
  return std::visit(Overloaded{[](const InvalidClasspath& v) -> const Error* { return &v.source; }},
                    variant_);
}

std::string ProcessSpecError::debug() const {
  return std::visit(
      Overloaded{[](const InvalidClasspath& v) {
        return DebugStruct("InvalidClasspath").field("source", v.source.debug()).finish();
      }},
      variant_);
}

std::string ProcessError::message() const {
  return std::visit(Overloaded{
                        [](const InvalidSpec& v) {
                          return fmt::format("invalid launch specification: {}", v.error.message());
                        },
                        [](const Spawn& v) {
                          return fmt::format("failed to launch {}: {}",
                                             path_display(v.executable_path), v.source.message());
                        },
                        [](const MissingOutputPipe& v) {
                          return fmt::format("launched process has no piped {}",
                                             process_stream_name(v.stream));
                        },
                        [](const Wait& v) {
                          return fmt::format("failed to wait for process: {}", v.source.message());
                        },
                        [](const Kill& v) {
                          return fmt::format("failed to kill process: {}", v.source.message());
                        },
                        [](const ReadOutput& v) {
                          return fmt::format("failed to read process {}: {}",
                                             process_stream_name(v.stream), v.source.message());
                        },
                        [](const OutputTaskFailed& v) {
                          return fmt::format("process {} reader task failed: {}",
                                             process_stream_name(v.stream), v.source.message());
                        },
                        [](const SupervisorStopped&) -> std::string {
                          return "process supervisor stopped without a result";
                        },
                    },
                    variant_);
}

const Error* ProcessError::cause() const {
  return std::visit(Overloaded{
                        [](const InvalidSpec& v) -> const Error* { return &v.error; },
                        [](const Spawn& v) -> const Error* { return &v.source; },
                        [](const MissingOutputPipe&) -> const Error* { return nullptr; },
                        [](const Wait& v) -> const Error* { return &v.source; },
                        [](const Kill& v) -> const Error* { return &v.source; },
                        [](const ReadOutput& v) -> const Error* { return &v.source; },
                        [](const OutputTaskFailed& v) -> const Error* { return &v.source; },
                        [](const SupervisorStopped&) -> const Error* { return nullptr; },
                    },
                    variant_);
}

std::string ProcessError::debug() const {
  return std::visit(
      Overloaded{
          [](const InvalidSpec& v) { return debug_tuple("InvalidSpec", v.error.debug()); },
          [](const Spawn& v) {
            return DebugStruct("Spawn")
                .field("executable_path", quote_path(v.executable_path))
                .field("source", v.source.debug())
                .finish();
          },
          [](const MissingOutputPipe& v) {
            return DebugStruct("MissingOutputPipe")
                .field("stream", quoted_stream(v.stream))
                .finish();
          },
          [](const Wait& v) {
            return DebugStruct("Wait").field("source", v.source.debug()).finish();
          },
          [](const Kill& v) {
            return DebugStruct("Kill").field("source", v.source.debug()).finish();
          },
          [](const ReadOutput& v) {
            return DebugStruct("ReadOutput")
                .field("stream", quoted_stream(v.stream))
                .field("source", v.source.debug())
                .finish();
          },
          [](const OutputTaskFailed& v) {
            return DebugStruct("OutputTaskFailed")
                .field("stream", quoted_stream(v.stream))
                .field("source", v.source.debug())
                .finish();
          },
          [](const SupervisorStopped&) -> std::string { return "SupervisorStopped"; },
      },
      variant_);
}

// ---------------------------------------------------------------------------------------------
// Supervision
// ---------------------------------------------------------------------------------------------

namespace detail {

// What the runner's threads hand to the handle.
struct ProcessChannel {
  explicit ProcessChannel(boost::asio::any_io_executor executor) : signal(std::move(executor)) {}

  // Guards the queue, the end mark and the completion; the signal is notified and awaited outside
  // it.
  std::mutex mutex;
  std::deque<ProcessOutput> output;
  // May already be true while chunks still wait in the queue, so it alone does not mean that
  // everything was taken.
  bool output_ended = false;
  std::optional<ProcessCompletion> completion;
  ThreadSignal signal;
};

}  // namespace detail

namespace {

ProcessStream to_stream(platform::OutputStream stream) {
  return stream == platform::OutputStream::Stdout ? ProcessStream::Stdout : ProcessStream::Stderr;
}

// A nonzero exit code or a kill is still a value here; the error side is for a child whose
// supervision failed. The two reading failures also name their stream.
ProcessCompletion to_completion(const platform::ProcessResult& result) {
  if (result) return ProcessExit{result->code, result->killed};
  const auto& failure = result.error();
  using Kind = platform::ProcessFailure::Kind;
  switch (failure.kind) {
    case Kind::Wait:
      return std::unexpected(ProcessError(ProcessError::Wait{IoError(failure.error)}));
    case Kind::Kill:
      return std::unexpected(ProcessError(ProcessError::Kill{IoError(failure.error)}));
    case Kind::ReadOutput:
      return std::unexpected(ProcessError(
          ProcessError::ReadOutput{to_stream(failure.stream), IoError(failure.error)}));
    case Kind::ReaderFailed:
      return std::unexpected(ProcessError(ProcessError::OutputTaskFailed{
          to_stream(failure.stream), TaskJoinError::failed(failure.what)}));
  }
  return std::unexpected(ProcessError(ProcessError::SupervisorStopped{}));
}

}  // namespace

// With JVM argument -Xmx2G, entries a.jar and b.jar, main class Main, game argument --demo and
// separator ':', the arguments are -Xmx2G, -cp, a.jar:b.jar, Main, --demo.
std::expected<platform::Command, ProcessError> process_command(const LaunchSpec& launch,
                                                               char separator) {
  auto classpath = join_classpath(launch.classpath, separator);
  if (!classpath) {
    return std::unexpected(ProcessError(ProcessError::InvalidSpec{
        ProcessSpecError(ProcessSpecError::InvalidClasspath{classpath.error()})}));
  }
  platform::Command command;
  command.program = launch.java_executable;
  command.arguments = launch.jvm_arguments;
  command.arguments.push_back("-cp");
  command.arguments.push_back(std::move(*classpath));
  // Java takes what follows the main class as program arguments, so the JVM options and -cp have
  // to come before it.
  command.arguments.push_back(launch.main_class);
  command.arguments.insert(command.arguments.end(), launch.game_arguments.begin(),
                           launch.game_arguments.end());
  command.working_directory = launch.working_directory;
  return command;
}

std::expected<SupervisedProcess, ProcessError> spawn_supervised_process(
    boost::asio::any_io_executor executor, LaunchSpec launch, platform::ProcessOptions options) {
  // Nothing has been created yet, so a bad classpath returns with nothing to undo. The
  // specification is only read, which keeps its executable path usable for a Spawn error below.
  auto command = process_command(launch);
  if (!command) return std::unexpected(std::move(command.error()));

  // Each callback captures its own shared pointer, so the runner's threads can still write after
  // the handle is dropped. The channel exists before the start because a callback may run before
  // this function returns.
  auto channel = std::make_shared<detail::ProcessChannel>(std::move(executor));
  platform::ProcessCallbacks callbacks{
      [channel](platform::OutputStream stream, std::string_view bytes) {
        {
          std::lock_guard lock(channel->mutex);
          channel->output.push_back(ProcessOutput{to_stream(stream), std::string(bytes)});
        }
        // The chunk is stored first, so the woken coroutine finds it, and the lock is already
        // released, so it need not wait for this thread.
        channel->signal.notify();
      },
      [channel] {
        {
          std::lock_guard lock(channel->mutex);
          channel->output_ended = true;
        }
        channel->signal.notify();
      },
      [channel](const platform::ProcessResult& result) {
        {
          std::lock_guard lock(channel->mutex);
          channel->completion = to_completion(result);
        }
        channel->signal.notify();
      }};

  auto child = platform::ChildProcess::start(*command, std::move(callbacks), options);
  if (!child) {
    return std::unexpected(
        ProcessError(ProcessError::Spawn{launch.java_executable, IoError(child.error())}));
  }
  return SupervisedProcess(std::move(channel),
                           std::make_unique<platform::ChildProcess>(std::move(*child)));
}

SupervisedProcess::SupervisedProcess(std::shared_ptr<detail::ProcessChannel> channel,
                                     std::unique_ptr<platform::ChildProcess> child)
    : channel_(std::move(channel)), child_(std::move(child)) {}

// The emptied source holds null pointers: its destructor does nothing, its id is 0, next_output
// gives nullopt and wait_process gives SupervisorStopped.
SupervisedProcess::SupervisedProcess(SupervisedProcess&& other) noexcept
    : channel_(std::move(other.channel_)),
      child_(std::move(other.child_)),
      kill_on_drop_(other.kill_on_drop_) {}

SupervisedProcess& SupervisedProcess::operator=(SupervisedProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is told to end before its pointers are overwritten; the
    // self-assignment test keeps this from killing the child being kept.
    release();
    channel_ = std::move(other.channel_);
    child_ = std::move(other.child_);
    kill_on_drop_ = other.kill_on_drop_;
  }
  return *this;
}

SupervisedProcess::~SupervisedProcess() { release(); }

void SupervisedProcess::release() {
  // Asked before the reset, since afterwards there is no child object to ask. A moved-from handle
  // has a null child and skips this.
  if (child_ && kill_on_drop_) child_->request_kill();
  child_.reset();  // stops what the child left behind; the runner finishes on its own thread
  channel_.reset();
}

void SupervisedProcess::request_kill() {
  if (child_) child_->request_kill();
}

std::uint32_t SupervisedProcess::id() const { return child_ ? child_->id() : 0; }

// Reads the channel pointer through the handle again after each wake, so the handle must neither
// move nor be destroyed while a call is suspended.
boost::asio::awaitable<std::optional<ProcessOutput>> SupervisedProcess::next_output() {
  if (!channel_) co_return std::nullopt;
  for (;;) {
    {
      std::lock_guard lock(channel_->mutex);
      // Tested before the end mark, so chunks queued ahead of it are delivered first: two chunks
      // and the mark give chunk, chunk, nullopt.
      if (!channel_->output.empty()) {
        ProcessOutput chunk = std::move(channel_->output.front());
        channel_->output.pop_front();
        co_return chunk;
      }
      if (channel_->output_ended) co_return std::nullopt;
    }
    // Reached with the lock released: a mutex held across a suspension would block the callbacks
    // and might be unlocked on another thread. A wake can also come from the completion, hence the
    // loop.
    co_await channel_->signal.wait();
  }
}

// Taking the handle by value puts it in the coroutine's frame, so destroying a suspended wait
// drops the handle and kills the child.
boost::asio::awaitable<ProcessCompletion> wait_process(SupervisedProcess process) {
  if (!process.channel_) co_return std::unexpected(ProcessError(ProcessError::SupervisorStopped{}));
  auto& channel = *process.channel_;
  for (;;) {
    {
      std::lock_guard lock(channel.mutex);
      // Moved out under the lock; the inner scope unlocks before the handle, and with it possibly
      // the channel, is destroyed.
      if (channel.completion) co_return std::move(*channel.completion);
    }
    // The three callbacks share one signal, so a wake may stand for a chunk or the end mark; the
    // completion is checked again each time.
    co_await channel.signal.wait();
  }
}

boost::asio::awaitable<void> wait_game_process(SupervisedProcess process) {
  // Comes first because next_output gives nullopt only once the output has ended; a child left
  // running could keep the loop below waiting.
  process.request_kill();
  // (A co_await inside a loop condition trips up GCC 12's coroutine code generation.)
  for (;;) {
    const auto chunk = co_await process.next_output();
    if (!chunk) break;
  }
  // A failed wait or kill is dropped here, so the caller learns only that the wait is over.
  co_await wait_process(std::move(process));
}

}  // namespace launcher_core
