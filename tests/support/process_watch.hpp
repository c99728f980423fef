#pragma once
// Watching another process by its id, for tests that check what runs and what has gone (Linux).
// Header only: the platform layer's tests use it too.
#if defined(__linux__)

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

namespace test_support {

// A process found by its id while it runs. The watch keeps a process descriptor, so the id
// cannot be confused with a later process of the same number.
class ProcessWatch {
 public:
  explicit ProcessWatch(std::uint32_t pid)
      : pid_(static_cast<pid_t>(pid)),
        fd_(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0))) {}
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;
  ~ProcessWatch() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Whether the process existed when the watch was made (a test that needs it running asserts
  // `running()` first: one that was gone already counts as ended below).
  bool found() const { return fd_ >= 0; }

  // Whether it still runs (a process that has ended but is not reaped yet does not).
  bool running() const { return found() && !readable(0); }

  // Waits until it has ended; false when it still runs after `cap` (a guard against hangs).
  bool wait_ended(std::chrono::seconds cap = std::chrono::seconds(60)) const {
    return !found() || readable(static_cast<int>(
                           std::chrono::duration_cast<std::chrono::milliseconds>(cap).count()));
  }

  // Waits until its id is free: it has ended and its parent has reaped it. Reaping raises no
  // event anyone else can wait for, so this looks again every millisecond until `cap`.
  bool wait_reaped(std::chrono::seconds cap = std::chrono::seconds(60)) const {
    if (!wait_ended(cap)) return false;
    const auto deadline = std::chrono::steady_clock::now() + cap;
    while (::kill(pid_, 0) == 0 || errno != ESRCH) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // The id is still taken: the process runs, or has ended and waits to be reaped.
  bool id_taken() const { return ::kill(pid_, 0) == 0; }

 private:
  bool readable(int timeout_ms) const {
    pollfd entry{fd_, POLLIN, 0};
    for (;;) {
      const int ready = ::poll(&entry, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      return ready > 0;
    }
  }

  pid_t pid_;
  int fd_;
};

}  // namespace test_support

#endif  // __linux__
