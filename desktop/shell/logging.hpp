#pragma once
// The launcher's log file: "launcher.log" in the logs folder, written by a background thread.
// Every event of level info and above becomes one line "<UTC time> <LEVEL> <message> <fields>";
// logging only formats and enqueues (a full queue drops the line), so it never waits on the disk.
// The file rolls over at 5 MiB into "launcher.log.1" (newest) to ".3" (oldest).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "core/errors/errors.hpp"
#include "core/runtime/log.hpp"

namespace desktop {

inline constexpr std::uint64_t kLogRotateBytes = 5 * 1024 * 1024;
inline constexpr std::size_t kLogQueueLines = 128000;
inline constexpr int kLogRotatedFiles = 3;
inline constexpr std::chrono::milliseconds kLogStopRoomWait{100};
inline constexpr std::chrono::milliseconds kLogStopWait{1000};

struct LoggingOptions {
  std::uint64_t rotate_bytes = kLogRotateBytes;
  std::size_t queue_lines = kLogQueueLines;
  // An instance that does not hold the single-instance guard (a second launcher reporting why it
  // stops) appends without ever rotating, so it cannot move the running instance's file away.
  bool rotate = true;
  // Tests hold the writer back to fill the queue.
  bool start_paused = false;
};

class LoggingError final : public launcher_core::Error {
 public:
  enum class Kind { OpenLog, InstallSubscriber };
  LoggingError(Kind kind, std::filesystem::path path, std::string text)
      : kind_(kind), path_(std::move(path)), text_(std::move(text)) {}
  Kind kind() const { return kind_; }
  std::string message() const override;
  std::string debug() const override;

 private:
  Kind kind_;
  std::filesystem::path path_;
  std::string text_;
};

// "2025-01-31T09:15:02.123456Z  INFO message name=value", without the line feed.
std::string format_log_file_line(std::chrono::system_clock::time_point time,
                                 const launcher_core::LogEvent& event);

class LogWriter;

// While it lives, events go to the file. Dropping it writes out what is queued (waiting at most
// 100 ms for room for the stop request and 1 s for the writer) and stops; later events are lost.
class LoggingGuard {
 public:
  explicit LoggingGuard(std::shared_ptr<LogWriter> writer);
  LoggingGuard(LoggingGuard&&) noexcept;
  LoggingGuard& operator=(LoggingGuard&&) = delete;
  ~LoggingGuard();
  // Lets a writer started paused run (tests).
  void resume();

 private:
  std::shared_ptr<LogWriter> writer_;
};

// Opens "launcher.log" in `logs_dir` (append, created when missing), starts the writer thread
// and installs the process-wide log sink. Fails when the file cannot be opened or a sink is
// already installed.
std::expected<LoggingGuard, LoggingError> init_logging(const std::filesystem::path& logs_dir,
                                                       LoggingOptions options = {});

}  // namespace desktop
