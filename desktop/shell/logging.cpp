/*
 * Log events become text lines that a single background thread writes to launcher.log, so logging
 * threads never wait for the disk. init_logging opens the file, installs a LogWriter as the
 * process-wide sink and starts its thread. From then on write() puts formatted lines in a bounded
 * queue, and run() takes them out in batches, rotating the file when it has grown large enough.
 * Destroying the LoggingGuard removes the sink first and then stops the thread, with limits on how
 * long it waits.
 */
#include "desktop/shell/logging.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/errors/text.hpp"
#include "platform/shell.hpp"

namespace desktop {

namespace fs = std::filesystem;
using launcher_core::LogEvent;
using launcher_core::LogLevel;

// The subscriber text omits the path because the file was opened successfully in that case;
// debug() shows it for both kinds.
std::string LoggingError::message() const {
  switch (kind_) {
    case Kind::OpenLog:
      return fmt::format("failed to open rotating launcher log {}: {}",
                         launcher_core::path_display(path_), text_);
    case Kind::InstallSubscriber:
      return fmt::format("failed to install launcher logging subscriber: {}", text_);
  }
  return {};
}

std::string LoggingError::debug() const {
  return fmt::format("LoggingError::{} {{ path: {}, message: {} }}",
                     kind_ == Kind::OpenLog ? "OpenLog" : "InstallSubscriber",
                     launcher_core::quote_path(path_), launcher_core::quote_text(text_));
}

std::string format_log_file_line(std::chrono::system_clock::time_point time,
                                 const LogEvent& event) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch());
  // Rounding down, not toward zero, keeps the time of day non-negative even for a clock before
  // 1970. For example, 90123000004 microseconds give day 1 with 3723000004 left, printed as
  // 1970-01-02T01:02:03.000004Z.
  const auto days_since = floor<days>(micros);
  const year_month_day date{sys_days(days_since)};
  const auto in_day = micros - days_since;
  const auto h = duration_cast<hours>(in_day);
  const auto m = duration_cast<minutes>(in_day - h);
  const auto s = duration_cast<seconds>(in_day - h - m);
  const auto us = in_day - h - m - s;
  std::string level(launcher_core::log_level_name(event.level));
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {:>5} {}", int(date.year()),
                     unsigned(date.month()), unsigned(date.day()), h.count(), m.count(), s.count(),
                     us.count(), level, launcher_core::format_log_message_and_fields(event));
}

// The queue and the file, shared by the sink (producers), the writer thread and the guard.
class LogWriter : public launcher_core::LogSink, public std::enable_shared_from_this<LogWriter> {
 public:
  // Takes ownership of the open file and closes it on destruction. The size is the file's present
  // length, so bytes from earlier runs count toward rotation.
  LogWriter(fs::path path, std::FILE* file, std::uint64_t size, LoggingOptions options)
      : path_(std::move(path)),
        file_(file),
        size_(size),
        options_(options),
        paused_(options.start_paused) {}
  ~LogWriter() override {
    if (file_ != nullptr) std::fclose(file_);
  }

  bool enabled(LogLevel level, std::string_view) const override { return level <= LogLevel::Info; }

  void write(const LogEvent& event) override {
    if (!enabled(event.level, event.target)) return;
    // Formatting happens before the lock to keep it short. Two threads may therefore queue their
    // lines in a different order than their timestamps.
    std::string line = format_log_file_line(std::chrono::system_clock::now(), event);
    line += '\n';
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= options_.queue_lines) return;  // dropped, never waits
    queue_.push_back(std::move(line));
    ready_.notify_one();
  }

  // The thread holds a shared reference, so the writer cannot be destroyed while run() is active.
  // The object must already be owned by a shared_ptr when this is called.
  void start() {
    thread_ = std::thread([self = shared_from_this()] { self->run(); });
  }

  void resume() {
    std::lock_guard lock(mutex_);
    paused_ = false;
    ready_.notify_one();
  }

  // Asks the writer to stop after the lines queued so far; waits a bounded time.
  void stop() {
    {
      // While paused the thread does not drain the queue, so waiting for room would be pointless
      // and the predicate lets it through at once. Clearing the pause afterwards lets lines held
      // back since start-up reach the file.
      std::unique_lock lock(mutex_);
      // The stop request needs room in the queue; wait a moment for it.
      room_.wait_for(lock, kLogStopRoomWait,
                     [&] { return queue_.size() < options_.queue_lines || paused_; });
      stopping_ = true;
      paused_ = false;
      ready_.notify_one();
      done_.wait_for(lock, kLogStopWait, [&] { return finished_; });
    }
    if (!thread_.joinable()) return;
    bool finished;
    {
      std::lock_guard lock(mutex_);
      finished = finished_;
    }
    // Once finished_ is set, run() has nothing left but to return, so the join is short. Otherwise
    // a stalled disk could hold up the exit, and the thread is let go.
    if (finished) {
      thread_.join();
    } else {
      thread_.detach();  // the thread holds its own reference and ends on its own
    }
  }

 private:
  void run() {
    for (;;) {
      std::vector<std::string> batch;
      bool stop = false;
      {
        std::unique_lock lock(mutex_);
        // A stop request wakes the thread even with an empty queue, so it can finish.
        ready_.wait(lock, [&] { return (!paused_ && !queue_.empty()) || stopping_; });
        batch.assign(std::make_move_iterator(queue_.begin()),
                     std::make_move_iterator(queue_.end()));
        queue_.clear();
        // Read under the same lock that empties the queue. Since write() refuses lines once
        // stopping_ is set, a batch taken with stop true is the last one and nothing queued is
        // left behind.
        stop = stopping_;
        room_.notify_all();
      }
      // Written without the lock, so producers can keep queueing during slow disk work.
      for (const auto& line : batch) write_line(line);
      if (file_ != nullptr) std::fflush(file_);  // the queue ran empty
      if (stop) break;
    }
    std::lock_guard lock(mutex_);
    finished_ = true;
    done_.notify_all();
  }

  void write_line(const std::string& line) {
    // Checked before writing, so a line is never split between files and a file may exceed the
    // limit by part of a line. With a limit of 100 and a size of 90, a 30-byte line makes 120 and
    // the next line rotates.
    if (options_.rotate && size_ >= options_.rotate_bytes) rotate();
    if (file_ == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    size_ += line.size();
  }

  fs::path rotated(int n) const {
    fs::path p = path_;
    p += "." + std::to_string(n);
    return p;
  }

  void rotate() {
    if (file_ != nullptr) {
      std::fclose(file_);
      file_ = nullptr;
    }
    size_ = 0;
    std::error_code ignored;
    fs::remove(rotated(kLogRotatedFiles), ignored);
    // Runs from the oldest down so that no file is overwritten before it has moved. With a count
    // of 3, .3 is removed, .2 becomes .3, .1 becomes .2, and the current log then becomes .1.
    // Missing files only set the ignored error.
    for (int n = kLogRotatedFiles - 1; n >= 1; --n) fs::rename(rotated(n), rotated(n + 1), ignored);
    fs::rename(path_, rotated(1), ignored);
    std::error_code error;
    file_ = platform::open_log_file(path_, error);
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IOFBF, 8192);
  }

  const fs::path path_;
  std::FILE* file_;  // the writer thread's alone once started
  std::uint64_t size_;
  const LoggingOptions options_;

  // Guards the queue and the three flags. The file and its size need no lock because only the
  // writer thread uses them while it runs.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::condition_variable done_;
  std::deque<std::string> queue_;
  bool paused_;
  bool stopping_ = false;
  bool finished_ = false;
  std::thread thread_;
};

LoggingGuard::LoggingGuard(std::shared_ptr<LogWriter> writer) : writer_(std::move(writer)) {}
LoggingGuard::LoggingGuard(LoggingGuard&&) noexcept = default;

LoggingGuard::~LoggingGuard() {
  // A moved-from guard has no writer, so only the guard that last received it shuts logging down.
  if (!writer_) return;
  // Events logged from now on are lost; the queued ones are written out.
  auto installed = launcher_core::set_log_sink(nullptr);
  // A sink that is not this guard's own is put back, so another owner's logging continues.
  if (installed && installed != writer_) launcher_core::set_log_sink(std::move(installed));
  writer_->stop();
  writer_.reset();
}

void LoggingGuard::resume() {
  if (writer_) writer_->resume();
}

std::expected<LoggingGuard, LoggingError> init_logging(const fs::path& logs_dir,
                                                       LoggingOptions options) {
  const fs::path path = logs_dir / "launcher.log";
  std::error_code error;
  std::FILE* file = platform::open_log_file(path, error);
  if (file == nullptr) {
    return std::unexpected(LoggingError(LoggingError::Kind::OpenLog, path, error.message()));
  }
  std::setvbuf(file, nullptr, _IOFBF, 8192);
  std::error_code size_error;
  auto size = fs::file_size(path, size_error);
  auto writer = std::make_shared<LogWriter>(path, file, size_error ? 0 : size, options);
  auto previous = launcher_core::set_log_sink(writer);
  // Only one sink may be installed. The earlier one is restored, and the new writer, whose thread
  // has not started, closes its file when released.
  if (previous) {
    launcher_core::set_log_sink(std::move(previous));
    return std::unexpected(LoggingError(LoggingError::Kind::InstallSubscriber, path,
                                        "a global default trace dispatcher has already been set"));
  }
  // Started only after the sink is accepted, so the failure path has no thread to stop. Events
  // arriving in between wait in the queue.
  writer->start();
  return LoggingGuard(std::move(writer));
}

}  // namespace desktop
