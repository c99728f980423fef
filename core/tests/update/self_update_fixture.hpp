#pragma once
// Shared pieces of the hand-over, helper and health tests: an installation folder with a staging
// folder, fake launcher programs (small shell scripts standing in for the old launcher, the
// helper copy and the new launcher), a file seam that fails chosen calls, and waits on files and
// processes with generous deadlines.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/files/digest.hpp"
#include "core/tests/scratch_dir.hpp"
#include "core/update/staging.hpp"

namespace launcher_core::update::testing {

namespace fs = std::filesystem;
using launcher_core::testing::read_text;
using launcher_core::testing::write_text;

// A shell script at `path`, executable.
inline void write_script(const fs::path& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms(0755), fs::perm_options::replace);
}

// The path in single quotes for a script.
inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Waits until something is at `path`; false after the (generous) cap.
inline bool wait_for_file(const fs::path& path,
                          std::chrono::milliseconds cap = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + cap;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    if (fs::exists(path, error)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The process id a fake program wrote into `path` (0 when there is none).
inline pid_t read_pid(const fs::path& path) {
  if (!wait_for_file(path)) return 0;
  // Written with a line end; wait for it so the number is whole.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string text = read_text(path);
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    text = read_text(path);
  }
  return static_cast<pid_t>(std::stol(text));
}

// Whether no process has this id any more (a zombie of ours counts as still there).
inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Ends a fake program that is still running; reaps it when it is a child of this process.
inline void kill_process(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The real file calls, except those a test makes fail.
class FaultyFiles final : public UpdateFiles {
 public:
  using Match = std::function<bool(const fs::path& path, const fs::path& to)>;
  enum class Call { Write, Copy, Replace, Remove, MakeDirectory, RemoveFolder };

  void fail(Call call, Match match) {
    std::lock_guard lock(mutex_);
    faults_.push_back({call, std::move(match)});
  }
  // Every call made, as "call path [to]".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::expected<void, IoError> write_file(const fs::path& path, std::string_view content) override {
    if (auto failed = take(Call::Write, path, {})) return std::unexpected(*failed);
    return UpdateFiles::write_file(path, content);
  }
  std::expected<void, IoError> copy_file(const fs::path& from, const fs::path& to) override {
    if (auto failed = take(Call::Copy, from, to)) return std::unexpected(*failed);
    return UpdateFiles::copy_file(from, to);
  }
  std::expected<void, IoError> replace_file(const fs::path& from, const fs::path& to) override {
    if (auto failed = take(Call::Replace, from, to)) return std::unexpected(*failed);
    return UpdateFiles::replace_file(from, to);
  }
  std::expected<void, IoError> remove_file(const fs::path& path) override {
    if (auto failed = take(Call::Remove, path, {})) return std::unexpected(*failed);
    return UpdateFiles::remove_file(path);
  }
  std::expected<void, IoError> create_directory(const fs::path& path) override {
    if (auto failed = take(Call::MakeDirectory, path, {})) return std::unexpected(*failed);
    return UpdateFiles::create_directory(path);
  }
  std::expected<void, IoError> remove_folder(const fs::path& path) override {
    if (auto failed = take(Call::RemoveFolder, path, {})) return std::unexpected(*failed);
    return UpdateFiles::remove_folder(path);
  }

  static IoError injected() { return IoError(std::make_error_code(std::errc::permission_denied)); }

 private:
  std::optional<IoError> take(Call call, const fs::path& path, const fs::path& to) {
    std::lock_guard lock(mutex_);
    static constexpr const char* kNames[] = {"write",  "copy",          "replace",
                                             "remove", "create-folder", "remove-folder"};
    std::string line = std::string(kNames[static_cast<int>(call)]) + " " + path.string();
    if (!to.empty()) line += " " + to.string();
    calls_.push_back(line);
    for (const auto& [kind, match] : faults_) {
      if (kind == call && match(path, to)) return injected();
    }
    return std::nullopt;
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<Call, Match>> faults_;
  std::vector<std::string> calls_;
};

// Collects message boxes.
class Dialogs {
 public:
  ErrorDialog show() {
    return [this](std::string_view title, std::string_view text) {
      std::lock_guard lock(mutex_);
      boxes_.emplace_back(std::string(title), std::string(text));
    };
  }
  std::vector<std::pair<std::string, std::string>> boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> boxes_;
};

}  // namespace launcher_core::update::testing
