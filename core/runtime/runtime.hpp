#pragma once
// The core's async runtime: one io_context run by a few threads (the scheduler, where the
// coroutines run), one thread pool (the blocking pool, for file work, hashing and extraction)
// and one io_context run by a thread of its own (the network thread, where the HTTP client
// drives its connections). Blocking work is handed to the pool through `run_blocking` and
// awaited from a coroutine.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/errors/foreign_errors.hpp"

namespace launcher_core {

namespace asio = boost::asio;

using BlockingExecutor = asio::thread_pool::executor_type;

inline constexpr std::size_t kDefaultBlockingThreads = 8;

// The scheduler threads used when none are given: 2. The coroutines only hand work around (file
// work and hashing of large files go to the blocking pool), and every further thread costs a
// wake-up of an idle thread for much of what is posted: with 4, a cold install of the large
// world switched threads 130,000 times and took a sixth longer than with 2.
std::size_t default_scheduler_threads();

namespace detail {

// An io_context whose pending work can be destroyed before the context itself goes, so that
// work of one context that refers to another is destroyed while both still exist.
class OwnedContext : public asio::io_context {
 public:
  using asio::io_context::io_context;
  using asio::io_context::shutdown;
};

}  // namespace detail

// Owns the scheduler, the network thread and the blocking pool. Shutting down (explicitly or on
// destruction):
//   1. stops the scheduler and the network thread and joins them: no coroutine runs any more;
//   2. lets blocking jobs that have started run to their end and drops the ones not started;
//   3. destroys the pending work of the pool, then of the scheduler, then of the network
//      thread: suspended coroutines are destroyed and their destructors run (temporary files
//      and child processes clean up).
// Must not be called from one of the runtime's own threads.
class Runtime {
 public:
  explicit Runtime(std::size_t scheduler_threads = default_scheduler_threads(),
                   std::size_t blocking_threads = kDefaultBlockingThreads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor();
  // A new strand of the scheduler: work posted to it never runs concurrently.
  asio::any_io_executor make_strand();
  BlockingExecutor blocking_executor();
  // The network thread, for the HTTP client (`build_http_client`). Its socket and timer events
  // are then handled on that one thread: on the scheduler they would move between its threads
  // and wake an idle one for most steps of every transfer, which made a cold install of the
  // large world's 4,000 files take over a second longer.
  asio::any_io_executor network_executor();

  // Runs a coroutine on a strand of its own; `token` receives its completion (asio::detached,
  // a handler taking (std::exception_ptr[, T]), asio::use_future, ...).
  template <class T, class Token>
  auto spawn(asio::awaitable<T> task, Token&& token) {
    return asio::co_spawn(make_strand(), std::move(task), std::forward<Token>(token));
  }

  // Runs a coroutine and blocks the calling thread until it ends; rethrows what it threw. For
  // program entry points, command-line tools and tests; never call it from a runtime thread.
  template <class T>
  T block_on(asio::awaitable<T> task) {
    return spawn(std::move(task), asio::use_future).get();
  }

  void shutdown();

 private:
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::unique_ptr<detail::OwnedContext> io_;
  std::optional<WorkGuard> work_;
  std::unique_ptr<detail::OwnedContext> network_;
  std::optional<WorkGuard> network_work_;
  std::unique_ptr<asio::thread_pool> pool_;
  std::vector<std::thread> threads_;
  std::mutex shutdown_mutex_;
  bool stopped_ = false;
};

namespace detail {

// Records an exception that escaped a blocking job and turns it into a join failure.
TaskJoinError blocking_job_failed(std::exception_ptr error);

template <class Result, class Handler>
class BlockingCall : public std::enable_shared_from_this<BlockingCall<Result, Handler>> {
 public:
  explicit BlockingCall(Handler handler)
      : handler_(std::move(handler)),
        work_(asio::make_work_guard(asio::get_associated_executor(*handler_))) {}

  // Connects the awaiting side's cancellation: the wait then ends at once, and a job that has
  // not started yet is skipped.
  void connect_cancellation() {
    auto slot = asio::get_associated_cancellation_slot(*handler_);
    if (!slot.is_connected()) return;
    slot_ = slot;
    slot.assign([weak = this->weak_from_this()](asio::cancellation_type type) {
      if ((type & asio::cancellation_type::terminal) == asio::cancellation_type::none) return;
      if (auto call = weak.lock()) call->complete(std::unexpected(TaskJoinError::cancelled()));
    });
  }

  // Whether the job should run; false when the awaiting side has already gone.
  bool start() {
    std::lock_guard lock(mutex_);
    return handler_.has_value();
  }

  // Delivers the result on the awaiting side's executor, unless it was delivered before.
  void complete(Result result) {
    std::optional<Handler> handler;
    std::optional<asio::cancellation_slot> slot;
    {
      std::lock_guard lock(mutex_);
      if (!handler_) return;
      handler.emplace(std::move(*handler_));
      handler_.reset();
      slot = slot_;
      slot_.reset();
    }
    auto executor = asio::get_associated_executor(*handler);
    asio::post(executor, [handler = std::move(*handler), slot = std::move(slot),
                          result = std::move(result), work = std::move(work_)]() mutable {
      if (slot) slot->clear();
      std::move(handler)(std::move(result));
    });
  }

 private:
  std::mutex mutex_;
  std::optional<Handler> handler_;
  std::optional<asio::cancellation_slot> slot_;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};

}  // namespace detail

// Runs `job` once on the blocking pool and awaits its result. The job owns what it needs (copy
// paths into it) and returns its value, usually a `std::expected` with the submitting module's
// error. An exception escaping the job becomes a failed `TaskJoinError`, which callers map to
// their module's task-failure variant.
//
// A started job always runs to its end. When the awaiting coroutine is cancelled, the wait ends
// at once with a cancelled `TaskJoinError`: a job already running finishes unobserved and its
// result is dropped; a job not started yet is skipped.
template <class F>
auto run_blocking(BlockingExecutor pool, F job)
    -> asio::awaitable<std::expected<std::invoke_result_t<F&>, TaskJoinError>> {
  using Value = std::invoke_result_t<F&>;
  using Result = std::expected<Value, TaskJoinError>;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      [pool](auto handler, F job) {
        using Call = detail::BlockingCall<Result, decltype(handler)>;
        auto call = std::make_shared<Call>(std::move(handler));
        call->connect_cancellation();
        asio::post(pool, [call, job = std::move(job)]() mutable {
          if (!call->start()) return;
          std::optional<Result> result;
          try {
            if constexpr (std::is_void_v<Value>) {
              job();
              result.emplace();
            } else {
              result.emplace(std::in_place, job());
            }
          } catch (...) {
            result.emplace(std::unexpected(detail::blocking_job_failed(std::current_exception())));
          }
          // What the job holds (an open file, say) is let go before the awaiter goes on: on
          // Windows a file still open here would keep its folder from being removed.
          { [[maybe_unused]] F finished = std::move(job); }
          call->complete(std::move(*result));
        });
      },
      asio::use_awaitable, std::move(job));
}

// The error of the runtime's own file operations when their job cannot be joined.
IoError background_task_failed();

// `run_blocking` for a job that returns `std::expected<T, IoError>`: a join failure becomes the
// I/O error "background task failed".
template <class F>
auto run_blocking_io(BlockingExecutor pool, F job) -> asio::awaitable<std::invoke_result_t<F&>> {
  auto joined = co_await run_blocking(pool, std::move(job));
  if (!joined) co_return std::unexpected(background_task_failed());
  co_return std::move(*joined);
}

}  // namespace launcher_core
