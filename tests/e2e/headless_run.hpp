#pragma once
// Runs quorvale-headless as a child process and reads what it prints: one status per stdout line
// (parsed into `StatusLine`), the log on stderr.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace e2e {

// One printed status, as far as the tests look at it.
struct StatusLine {
  std::string state;
  std::optional<std::string> step;
  std::optional<double> progress;
  std::optional<std::string> failure_kind;
  std::optional<std::int64_t> exit_code;
  std::optional<std::uint64_t> required_major;
  std::optional<std::string> loader;
  std::optional<std::string> message;
  std::optional<std::string> output_tail;
  std::optional<std::string> mods_stage;
  bool has_client_config = false;
  std::string text;  // the line as printed

  // "State" or "State/Step".
  std::string name() const { return step ? state + "/" + *step : state; }
};

// Reads a printed line; nothing when it is not a status.
std::optional<StatusLine> parse_status_line(const std::string& line);

class HeadlessRun {
 public:
  // Starts the program with these arguments, in `working_directory` (empty: the test's own).
  static std::unique_ptr<HeadlessRun> start(std::vector<std::string> arguments,
                                            std::filesystem::path working_directory = {});
  ~HeadlessRun();

  // Waits until a printed status satisfies `done` (returned) or the program has ended.
  std::optional<StatusLine> wait_for(const std::function<bool(const StatusLine&)>& done,
                                     std::chrono::seconds cap = std::chrono::seconds(300));
  // Waits for the end; the exit code.
  std::uint32_t wait();
  // SIGKILL: the program gets no chance to clean up.
  void kill_hard();
  std::uint32_t pid() const;

  std::vector<StatusLine> statuses() const;
  std::string log() const;

 private:
  HeadlessRun() = default;
  void take(platform::OutputStream stream, std::string_view bytes);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string partial_stdout_;
  std::vector<StatusLine> statuses_;
  std::string log_;
  bool ended_ = false;
  std::optional<platform::ChildProcess> child_;
};

// The distinct consecutive status names ("Checking/FetchConfig", "Ready", ...).
std::vector<std::string> status_names(const std::vector<StatusLine>& statuses);

}  // namespace e2e
