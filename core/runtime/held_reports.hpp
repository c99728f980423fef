#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace launcher_core {

// Keeps the latest report until it may be shown, then passes it and every later report on.
// Reports may come from any thread.
template <class Report>
class HeldReports {
 public:
  using Callback = std::function<void(const Report&)>;

  explicit HeldReports(Callback out) : out_(std::move(out)) {}

  void report(const Report& progress) {
    std::lock_guard lock(mutex_);
    if (!released_) {
      held_ = progress;
      return;
    }
    if (out_) out_(progress);
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    if (held_ && out_) out_(*held_);
    held_.reset();
  }

 private:
  std::mutex mutex_;
  Callback out_;
  bool released_ = false;
  std::optional<Report> held_;
};

}  // namespace launcher_core
