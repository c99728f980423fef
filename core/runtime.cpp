#include "core/runtime.hpp"

#include <algorithm>
#include <system_error>

#include "core/log.hpp"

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

Runtime::Runtime(std::size_t scheduler_threads, std::size_t blocking_threads)
    : io_(std::make_unique<asio::io_context>(
          static_cast<int>(std::max<std::size_t>(scheduler_threads, 1)))),
      work_(asio::make_work_guard(*io_)),
      pool_(std::make_unique<asio::thread_pool>(std::max<std::size_t>(blocking_threads, 1))) {
  const std::size_t count = std::max<std::size_t>(scheduler_threads, 1);
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    threads_.emplace_back([io = io_.get()] {
      // A handler that throws must not take the scheduler thread down with it.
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
}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() { return io_->get_executor(); }

asio::any_io_executor Runtime::make_strand() { return asio::make_strand(io_->get_executor()); }

BlockingExecutor Runtime::blocking_executor() { return pool_->get_executor(); }

void Runtime::shutdown() {
  std::lock_guard lock(shutdown_mutex_);
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_->stop();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  pool_->stop();
  pool_->join();
  // Jobs that never started are destroyed here; they hold the handlers of coroutines that
  // wait for them, so this must happen while the scheduler still exists.
  pool_.reset();
  io_.reset();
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
