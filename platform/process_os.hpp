#pragma once
// What the shared supervision code needs of one operating system: start a child with two
// cancellable output pipes, wait for its end, kill it with everything it started. Implemented in
// platform/posix/process.cpp and platform/win32/process.cpp.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <system_error>

#include "platform/platform.hpp"

namespace platform::detail {

struct RawExit {
  std::uint32_t code = 0;
  bool by_kill_signal = false;  // POSIX: ended by SIGKILL
};

class OsProcess {
 public:
  virtual ~OsProcess() = default;  // implementations kill what remains and release the child

  virtual std::uint32_t id() const = 0;

  // Blocks until the child has ended; the child stays known to the system (not reaped), so its
  // group or job can still be addressed. Called once, from the supervisor thread.
  virtual std::expected<RawExit, std::error_code> wait_exit() = 0;

  // Kills the child and its group or job. Not an error when they have already ended.
  // Thread-safe.
  virtual std::error_code kill_tree() = 0;

  // One read from a pipe: the byte count, 0 at the end of data, operation_canceled once
  // cancel_reads has been called. Each stream is read by one thread at a time.
  virtual std::expected<std::size_t, std::error_code> read(OutputStream stream,
                                                           std::span<char> buffer) = 0;

  // Makes pending and later reads return operation_canceled. Thread-safe.
  virtual void cancel_reads() = 0;
};

// Starts the command (already checked): stdin from the null device, two pipes, own group or job.
std::expected<std::unique_ptr<OsProcess>, std::error_code> start_os_process(const Command& command);

}  // namespace platform::detail
