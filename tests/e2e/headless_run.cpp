/*
 * Starts the headless program as a child process and turns its output into data a test can wait
 * on. Callbacks deliver raw bytes: stdout is cut into lines and parsed into a growing list of
 * statuses, while stderr piles up as one log text. One mutex guards the list, the log and the end
 * flag, and a condition variable wakes a waiting test when stdout data arrives or the output ends.
 * The callbacks point back at the run object, so it lives on the heap and drops the child handle
 * first when destroyed.
 */
#include "tests/e2e/headless_run.hpp"

#include <signal.h>

#include <stdexcept>
#include <utility>

#include "core/json/value.hpp"

namespace e2e {

namespace {

using launcher_core::json::Number;
using launcher_core::json::Value;

// Returns null for a non-object as well as for a missing key, and text_of() and number_of() accept
// null, so lookups chain without checks. The first match wins when a key is repeated.
const Value* member(const Value& object, std::string_view key) {
  const auto* members = object.as_object();
  if (members == nullptr) return nullptr;
  for (const auto& m : *members) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

std::optional<std::string> text_of(const Value* value) {
  if (value == nullptr || value->as_string() == nullptr) return std::nullopt;
  return *value->as_string();
}

// Widens whichever of the three number forms was parsed; integers beyond 2^53 may be rounded. A
// string such as "5" is not a number here and gives nothing.
std::optional<double> number_of(const Value* value) {
  if (value == nullptr) return std::nullopt;
  const auto* number = std::get_if<Number>(&value->data);
  if (number == nullptr) return std::nullopt;
  switch (number->kind) {
    case Number::Kind::Unsigned:
      return static_cast<double>(number->u);
    case Number::Kind::Signed:
      return static_cast<double>(number->i);
    case Number::Kind::Float:
      return number->f;
  }
  return std::nullopt;
}

}  // namespace

// Only a string "state" is required. Other fields that are missing or of another type stay empty,
// so {"state":"Ready"} is a full status and {"signed_in":true} is none.
std::optional<StatusLine> parse_status_line(const std::string& line) {
  launcher_core::json::Reader reader(line);
  auto value = launcher_core::json::read_value(reader);
  if (!value) return std::nullopt;
  StatusLine status;
  status.text = line;
  auto state = text_of(member(*value, "state"));
  if (!state) return std::nullopt;
  status.state = *state;
  status.step = text_of(member(*value, "step"));
  status.progress = number_of(member(*value, "progress"));
  if (const auto* kind = member(*value, "failure_kind"); kind && !kind->is_null()) {
    status.failure_kind = text_of(member(*kind, "kind"));
    if (auto code = number_of(member(*kind, "exit_code"))) {
      status.exit_code = static_cast<std::int64_t>(*code);
    }
    if (auto major = number_of(member(*kind, "required_major"))) {
      status.required_major = static_cast<std::uint64_t>(*major);
    }
    status.loader = text_of(member(*kind, "loader"));
  }
  if (const auto* failure = member(*value, "failure"); failure && !failure->is_null()) {
    status.message = text_of(member(*failure, "message"));
    status.output_tail = text_of(member(*failure, "output_tail"));
  }
  if (const auto* mods = member(*value, "mods"); mods && !mods->is_null()) {
    status.mods_stage = text_of(member(*mods, "stage"));
  }
  const auto* config = member(*value, "client_config");
  status.has_client_config = config != nullptr && !config->is_null();
  return status;
}

std::unique_ptr<HeadlessRun> HeadlessRun::start(std::vector<std::string> arguments,
                                                std::filesystem::path working_directory) {
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<HeadlessRun> run(new HeadlessRun());
  HeadlessRun* self = run.get();
  platform::ProcessCallbacks callbacks;
  callbacks.on_output = [self](platform::OutputStream stream, std::string_view bytes) {
    self->take(stream, bytes);
  };
  // The flag is set under the mutex, so wait_for() cannot miss the wake-up between testing it and
  // going to sleep.
  callbacks.on_output_end = [self] {
    std::lock_guard lock(self->mutex_);
    self->ended_ = true;
    self->changed_.notify_all();
  };
  // Nothing to do here: wait() takes the exit code from the child handle.
  callbacks.on_complete = [](const platform::ProcessResult&) {};
  auto child = platform::ChildProcess::start(
      platform::Command{HEADLESS_PROGRAM, std::move(arguments), std::move(working_directory)},
      std::move(callbacks));
  if (!child)
    throw std::runtime_error("cannot start quorvale-headless: " + child.error().message());
  run->child_.emplace(std::move(*child));
  return run;
}

HeadlessRun::~HeadlessRun() {
  // The child is killed with its handle; no callback runs once the handle is gone.
  child_.reset();
}

// Chunks may end anywhere: {"state":"Re followed by ady"} and a newline gives one status on the
// second call. Text without a final newline stays in the buffer unparsed.
void HeadlessRun::take(platform::OutputStream stream, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (stream == platform::OutputStream::Stderr) {
    log_.append(bytes);
    return;
  }
  partial_stdout_.append(bytes);
  for (auto end = partial_stdout_.find('\n'); end != std::string::npos;
       end = partial_stdout_.find('\n')) {
    if (auto status = parse_status_line(partial_stdout_.substr(0, end))) {
      statuses_.push_back(std::move(*status));
    }
    partial_stdout_.erase(0, end + 1);
  }
  changed_.notify_all();
}

// Scans from the first status, so one printed before the call counts too. `done` runs with the
// mutex held and must not call statuses() or log() on this run, which would lock it again.
std::optional<StatusLine> HeadlessRun::wait_for(const std::function<bool(const StatusLine&)>& done,
                                                std::chrono::seconds cap) {
  std::unique_lock lock(mutex_);
  std::size_t checked = 0;
  // Fixed once, so wake-ups for statuses that do not match cannot stretch the cap.
  const auto deadline = std::chrono::steady_clock::now() + cap;
  for (;;) {
    for (; checked < statuses_.size(); ++checked) {
      if (done(statuses_[checked])) return statuses_[checked];
    }
    // Tested after the scan, so statuses that arrived just before the end are still matched.
    if (ended_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

std::uint32_t HeadlessRun::wait() {
  auto result = child_->wait();
  if (!result) throw std::runtime_error("waiting for quorvale-headless failed");
  return result->code;
}

void HeadlessRun::kill_hard() { ::kill(static_cast<pid_t>(child_->id()), SIGKILL); }

std::uint32_t HeadlessRun::pid() const { return child_->id(); }

std::vector<StatusLine> HeadlessRun::statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

std::string HeadlessRun::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Compares neighbours only: Ready, Ready, Checking, Ready becomes Ready, Checking, Ready.
std::vector<std::string> status_names(const std::vector<StatusLine>& statuses) {
  std::vector<std::string> names;
  for (const auto& status : statuses) {
    std::string name = status.name();
    if (names.empty() || names.back() != name) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace e2e
