// Supervision of a child process, shared by both operating systems: two reader threads deliver
// what each pipe read returned, a supervisor thread waits for the exit and then for the end of
// both pipes, bounded by the grace period once a kill was requested. A dropped handle leaves
// the supervisor to finish (and reap the child) on its own thread.

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "platform/process_os.hpp"

namespace platform {

std::string_view output_stream_name(OutputStream stream) {
  return stream == OutputStream::Stdout ? "stdout" : "stderr";
}

struct ChildProcess::State {
  std::unique_ptr<detail::OsProcess> os;
  ProcessCallbacks callbacks;
  ProcessOptions options;

  std::mutex mutex;
  std::condition_variable changed;
  bool kill_requested = false;
  std::chrono::steady_clock::time_point kill_time;
  bool killed = false;  // the kill came before the exit was seen
  bool exit_seen = false;
  std::error_code kill_error;
  int readers_done = 0;
  std::array<std::optional<ProcessFailure>, 2> reader_failures;
  std::optional<ProcessResult> result;

  std::array<std::thread, 2> readers;
  std::thread supervisor;

  // The callbacks stop once the handle is dropped: no call starts after `disarm`, and `disarm`
  // returns only after the calls under way have ended.
  bool disarmed = false;
  int callbacks_running = 0;
  // Once the handle is dropped the supervisor owns this state and deletes it when it ends.
  bool abandoned = false;
  bool supervisor_done = false;

  void kill();
  void read_loop(OutputStream stream);
  void supervise();
  void join_readers();
  // Runs `call` with the callbacks unless they were disarmed; false when they were.
  template <class F>
  bool with_callbacks(F&& call);
  void disarm();
};

template <class F>
bool ChildProcess::State::with_callbacks(F&& call) {
  {
    std::lock_guard lock(mutex);
    if (disarmed) return false;
    ++callbacks_running;
  }
  struct Done {
    State* state;
    ~Done() {
      {
        std::lock_guard lock(state->mutex);
        --state->callbacks_running;
      }
      state->changed.notify_all();
    }
  } done{this};
  call(callbacks);
  return true;
}

void ChildProcess::State::disarm() {
  ProcessCallbacks dropped;
  {
    std::unique_lock lock(mutex);
    disarmed = true;
    changed.wait(lock, [this] { return callbacks_running == 0; });
    dropped = std::move(callbacks);
    callbacks = {};
  }
  // `dropped` goes here, on the dropping thread, with whatever the callbacks held.
}

void ChildProcess::State::kill() {
  bool first = false;
  {
    std::lock_guard lock(mutex);
    if (!kill_requested) {
      first = true;
      kill_requested = true;
      kill_time = std::chrono::steady_clock::now();
      killed = !exit_seen;
    }
  }
  if (!first) return;
  changed.notify_all();
  const std::error_code error = os->kill_tree();
  if (error) {
    std::lock_guard lock(mutex);
    if (killed && !kill_error) kill_error = error;
  }
}

void ChildProcess::State::read_loop(OutputStream stream) {
  std::optional<ProcessFailure> failure;
  std::vector<char> buffer(kOutputChunkSize);
  bool deliver = true;
  for (;;) {
    const auto count = os->read(stream, buffer);
    if (!count) {
      if (count.error() != std::errc::operation_canceled && !failure) {
        failure = ProcessFailure{ProcessFailure::Kind::ReadOutput, stream, count.error(), {}};
      }
      break;
    }
    if (*count == 0) break;
    if (!deliver) continue;  // keep draining so the child never blocks on a full pipe
    try {
      const std::string_view bytes(buffer.data(), *count);
      deliver = with_callbacks([&](ProcessCallbacks& to) {
        if (to.on_output) to.on_output(stream, bytes);
      });
    } catch (const std::exception& e) {
      failure = ProcessFailure{ProcessFailure::Kind::ReaderFailed, stream, {}, e.what()};
      deliver = false;
    } catch (...) {
      failure = ProcessFailure{ProcessFailure::Kind::ReaderFailed, stream, {}, "unknown exception"};
      deliver = false;
    }
  }
  bool last = false;
  {
    std::lock_guard lock(mutex);
    reader_failures[static_cast<std::size_t>(stream)] = std::move(failure);
    last = ++readers_done == 2;
  }
  changed.notify_all();
  if (last) {
    try {
      with_callbacks([](ProcessCallbacks& to) {
        if (to.on_output_end) to.on_output_end();
      });
    } catch (...) {
      // A consumer's failure cannot change how the child ended.
    }
  }
}

void ChildProcess::State::join_readers() {
  for (auto& reader : readers) {
    if (reader.joinable()) reader.join();
  }
}

void ChildProcess::State::supervise() {
  const auto exit = os->wait_exit();
  bool was_killed = false;
  {
    std::lock_guard lock(mutex);
    exit_seen = true;
    was_killed = killed;
  }

  ProcessResult outcome;
  if (!exit) {
    os->cancel_reads();
    join_readers();
    outcome = std::unexpected(ProcessFailure{ProcessFailure::Kind::Wait, {}, exit.error(), {}});
  } else {
    bool all_ended = false;
    {
      std::unique_lock lock(mutex);
      const auto ended = [this] { return readers_done == 2; };
      while (!ended()) {
        if (kill_requested) {
          changed.wait_until(lock, kill_time + options.pipe_grace, ended);
          break;
        }
        changed.wait(lock);
      }
      all_ended = ended();
    }
    // A grandchild outside the group may still hold the pipes: stop waiting for them.
    if (!all_ended) os->cancel_reads();
    join_readers();

    std::lock_guard lock(mutex);
    if (was_killed && kill_error) {
      outcome = std::unexpected(ProcessFailure{ProcessFailure::Kind::Kill, {}, kill_error, {}});
    } else if (reader_failures[0]) {
      outcome = std::unexpected(*reader_failures[0]);
    } else if (reader_failures[1]) {
      outcome = std::unexpected(*reader_failures[1]);
    } else {
      const std::uint32_t code = was_killed && exit->by_kill_signal ? 1 : exit->code;
      outcome = ExitStatus{code, was_killed};
    }
  }

  {
    std::lock_guard lock(mutex);
    result = outcome;
  }
  changed.notify_all();
  try {
    with_callbacks([&](ProcessCallbacks& to) {
      if (to.on_complete) to.on_complete(outcome);
    });
  } catch (...) {
    // Nothing is left to tell; the result stays available through wait().
  }

  bool owner = false;
  {
    std::lock_guard lock(mutex);
    supervisor_done = true;
    owner = abandoned;
  }
  // The handle was dropped while this thread ran: the state is this thread's to delete (the
  // child is reaped there).
  if (owner) delete this;
}

namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::expected<ChildProcess, std::error_code> ChildProcess::start(const Command& command,
                                                                 ProcessCallbacks callbacks,
                                                                 ProcessOptions options) {
  const auto invalid = std::make_error_code(std::errc::invalid_argument);
  if (command.program.empty()) return std::unexpected(invalid);
  for (const auto& argument : command.arguments) {
    if (holds_nul(argument)) return std::unexpected(invalid);
  }

  // The child's working folder must not change how the program path is read.
  Command resolved = command;
  std::error_code error;
  resolved.program = std::filesystem::absolute(command.program, error);
  if (error) return std::unexpected(error);

  auto os = detail::start_os_process(resolved);
  if (!os) return std::unexpected(os.error());

  auto state = std::make_unique<State>();
  state->os = std::move(*os);
  state->callbacks = std::move(callbacks);
  state->options = options;

  State* s = state.get();
  try {
    s->readers[0] = std::thread([s] { s->read_loop(OutputStream::Stdout); });
    s->readers[1] = std::thread([s] { s->read_loop(OutputStream::Stderr); });
    s->supervisor = std::thread([s] { s->supervise(); });
  } catch (const std::system_error& e) {
    s->os->kill_tree();
    s->os->cancel_reads();
    s->join_readers();
    return std::unexpected(e.code());
  }
  return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  if (!state_) return;
  state_->kill();
  // Also when the child had already ended: stop what it left in its group or job.
  state_->os->kill_tree();
  state_->disarm();
  bool result_known = false;
  {
    std::lock_guard lock(state_->mutex);
    result_known = state_->result.has_value();
  }
  if (result_known) {
    // The supervisor is past its waits, with only its last steps left: the child is reaped here.
    state_->supervisor.join();
    state_.reset();
    return;
  }
  // The rest (the exit, the pipes' end or the grace period, reaping) is the supervisor's: the
  // dropping thread does not wait for it.
  state_->supervisor.detach();
  bool finished = false;
  {
    std::lock_guard lock(state_->mutex);
    finished = state_->supervisor_done;
    state_->abandoned = true;
  }
  if (finished) {
    state_.reset();  // the supervisor is past its last use of the state
  } else {
    (void)state_.release();  // deleted by the supervisor when it ends
  }
}

void ChildProcess::request_kill() {
  if (state_) state_->kill();
}

ProcessResult ChildProcess::wait() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->result.has_value(); });
  return *state_->result;
}

std::uint32_t ChildProcess::id() const { return state_->os->id(); }

}  // namespace platform
