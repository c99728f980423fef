#include "core/runtime/runtime.hpp"

#include <algorithm>
#include <system_error>

#include "core/runtime/log.hpp"

namespace launcher_core {

namespace {
constexpr std::string_view kLogTarget = "launcher_core::runtime";

std::string exception_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}
}  // namespace

std::size_t default_scheduler_threads() { return 2; }

namespace {

// Runs `io` on a thread of its own until it is stopped. A handler that throws must not take the
// thread down with it.
std::thread run_context(asio::io_context* io) {
  return std::thread([io] {
    for (;;) {
      try {
        io->run();
        return;
      } catch (...) {
        log_error(kLogTarget, "async task failed",
                  {{"error", exception_text(std::current_exception())}});
      }
    }
  });
}

}  // namespace

Runtime::Runtime(std::size_t scheduler_threads, std::size_t blocking_threads)
    : io_(std::make_unique<detail::OwnedContext>(
          static_cast<int>(std::max<std::size_t>(scheduler_threads, 1)))),
      work_(asio::make_work_guard(*io_)),
      network_(std::make_unique<detail::OwnedContext>(1)),
      network_work_(asio::make_work_guard(*network_)),
      pool_(std::make_unique<asio::thread_pool>(std::max<std::size_t>(blocking_threads, 1))) {
  const std::size_t count = std::max<std::size_t>(scheduler_threads, 1);
  threads_.reserve(count + 1);
  for (std::size_t i = 0; i < count; ++i) threads_.push_back(run_context(io_.get()));
  threads_.push_back(run_context(network_.get()));
}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() { return io_->get_executor(); }

asio::any_io_executor Runtime::make_strand() { return asio::make_strand(io_->get_executor()); }

BlockingExecutor Runtime::blocking_executor() { return pool_->get_executor(); }

asio::any_io_executor Runtime::network_executor() { return network_->get_executor(); }

void Runtime::shutdown() {
  std::lock_guard lock(shutdown_mutex_);
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  network_work_.reset();
  io_->stop();
  network_->stop();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  pool_->stop();
  pool_->join();
  // Jobs that never started are destroyed here; they hold the handlers of coroutines that
  // wait for them, so this must happen while the scheduler still exists.
  pool_.reset();
  // Suspended coroutines of the scheduler may hold transfers of the network thread, and the
  // network thread's pending work may hold coroutines of the scheduler waiting for it: each
  // context's pending work is destroyed while both contexts still exist.
  // The network thread's first: on Windows a context's shutdown waits until no work is counted
  // against it, and the network thread's pending operations count work of the scheduler (the
  // callers they resume). What the scheduler's pending work posts to the network thread goes
  // through the HTTP client's strand, which drops it once shut down.
  network_->shutdown();
  io_->shutdown();
  io_.reset();
  network_.reset();
}

namespace detail {

TaskJoinError blocking_job_failed(std::exception_ptr error) {
  std::string text = exception_text(error);
  log_error(kLogTarget, "blocking job failed", {{"error", text}});
  return TaskJoinError::failed(std::move(text));
}

}  // namespace detail

IoError background_task_failed() { return IoError(std::errc::io_error, "background task failed"); }

}  // namespace launcher_core
