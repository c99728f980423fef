#include "core/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/runtime/cancel.hpp"
#include "core/runtime/log.hpp"

namespace launcher_core {
namespace {

// Polls until `done` holds; gives up (and fails the test) after a generous bound instead of
// hanging.
template <class Pred>
bool eventually_holds(Pred done) {
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A job that blocks until the test releases it.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};

  auto job(int value) {
    return [this, value] {
      entered = true;
      opened.wait();
      finished = true;
      return value;
    };
  }
};

TEST(Runtime, RunBlockingDeliversTheJobsValueFromThePool) {
  Runtime runtime(2, 2);
  const auto result = runtime.block_on([&]() -> asio::awaitable<std::expected<int, TaskJoinError>> {
    const auto caller = std::this_thread::get_id();
    auto joined = co_await run_blocking(runtime.blocking_executor(), [caller] {
      // Module jobs return their own result type, passed through unchanged.
      return std::expected<int, std::string>(std::this_thread::get_id() != caller ? 7 : -1);
    });
    if (!joined) co_return std::unexpected(joined.error());
    co_return joined->value();
  }());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 7);

  const auto nothing = runtime.block_on(run_blocking(runtime.blocking_executor(), [] {}));
  EXPECT_TRUE(nothing.has_value());
}

// What a job holds (on Windows an open file keeps its folder from being removed) is let go on
// the pool before the awaiter goes on, whether the job returned or threw. The holding object
// takes a while to let go, so an awaiter resumed first would see it still held.
TEST(Runtime, WhatAJobHoldsIsReleasedBeforeItsAwaiterGoesOn) {
  struct SlowToRelease {
    std::shared_ptr<std::atomic<bool>> released;
    SlowToRelease(const SlowToRelease&) = delete;
    SlowToRelease(SlowToRelease&& other) noexcept : released(std::move(other.released)) {}
    explicit SlowToRelease(std::shared_ptr<std::atomic<bool>> flag) : released(std::move(flag)) {}
    ~SlowToRelease() {
      if (!released) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      *released = true;
    }
  };
  auto sink = std::make_shared<CapturingLogSink>();
  ScopedLogSink scope(sink);
  Runtime runtime(2, 2);
  for (const bool throws : {false, true}) {
    auto released = std::make_shared<std::atomic<bool>>(false);
    const bool seen = runtime.block_on([&]() -> asio::awaitable<bool> {
      // Named before it is awaited (g++ 12 mishandles a capturing lambda made inside co_await).
      auto job = [held = SlowToRelease(released), throws] {
        if (throws) throw std::runtime_error("gone");
        return 1;
      };
      auto joined = co_await run_blocking(runtime.blocking_executor(), std::move(job));
      (void)joined;
      co_return released->load();
    }());
    EXPECT_TRUE(seen) << (throws ? "a throwing job" : "a returning job");
  }
}

TEST(Runtime, ExceptionEscapingAJobBecomesAJoinFailure) {
  auto sink = std::make_shared<CapturingLogSink>();
  ScopedLogSink scope(sink);
  Runtime runtime(1, 1);

  const auto result = runtime.block_on(run_blocking(
      runtime.blocking_executor(), []() -> int { throw std::runtime_error("archive vanished"); }));
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().is_cancelled());
  EXPECT_EQ(result.error().message(), "task failed: archive vanished");
  const auto logged = sink->events_with_message("blocking job failed");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(*logged[0].field("error"), "archive vanished");

  const auto io = runtime.block_on(run_blocking_io(
      runtime.blocking_executor(), []() -> std::expected<int, IoError> { throw 42; }));
  ASSERT_FALSE(io.has_value());
  EXPECT_EQ(io.error().message(), "background task failed");
}

TEST(Runtime, CancelledWaitEndsAtOnceWhileAStartedJobRunsToItsEnd) {
  Runtime runtime(2, 1);
  Gate running;
  CancelToken token;
  auto outcome = runtime.spawn(
      race_cancellation(token, run_blocking(runtime.blocking_executor(), running.job(1))),
      asio::use_future);
  ASSERT_TRUE(eventually_holds([&] { return running.entered.load(); }));

  cancel_token_cancel(token);
  // The race ends while the job is still held at its gate.
  const auto result = outcome.get();
  EXPECT_EQ(result, std::unexpected(StepCancelled{}));
  EXPECT_FALSE(running.finished);

  running.open.set_value();
  EXPECT_TRUE(eventually_holds([&] { return running.finished.load(); }));
}

TEST(Runtime, JobNotStartedWhenItsWaitWasCancelledIsSkipped) {
  Runtime runtime(2, 1);  // one pool thread: the second job queues behind the first
  Gate first;
  std::atomic<bool> second_ran{false};
  auto busy =
      runtime.spawn(run_blocking(runtime.blocking_executor(), first.job(1)), asio::use_future);
  ASSERT_TRUE(eventually_holds([&] { return first.entered.load(); }));

  CancelToken token;
  auto queued = runtime.spawn(race_cancellation(token, run_blocking(runtime.blocking_executor(),
                                                                    [&] { second_ran = true; })),
                              asio::use_future);
  cancel_token_cancel(token);
  EXPECT_EQ(queued.get(), std::unexpected(StepCancelled{}));

  first.open.set_value();
  EXPECT_EQ(busy.get(), 1);
  // The pool runs jobs in order: once this one has run, the skipped one had its turn.
  runtime.block_on(run_blocking(runtime.blocking_executor(), [] {}));
  EXPECT_FALSE(second_ran);
}

TEST(Runtime, ShutdownDestroysSuspendedTasksAndWaitsForRunningJobs) {
  struct Guard {
    std::atomic<int>* destroyed;
    ~Guard() { ++*destroyed; }
  };
  std::atomic<int> destroyed{0};
  CancelToken never;
  Gate job;
  {
    Runtime runtime(2, 2);
    runtime.spawn(
        [](CancelToken token, std::atomic<int>* counter) -> asio::awaitable<void> {
          Guard guard{counter};
          co_await cancel_token_cancelled(token);
        }(never, &destroyed),
        asio::detached);
    runtime.spawn(
        [](BlockingExecutor pool, Gate* gate, std::atomic<int>* counter) -> asio::awaitable<void> {
          Guard guard{counter};
          co_await run_blocking(pool, gate->job(5));
        }(runtime.blocking_executor(), &job, &destroyed),
        asio::detached);
    ASSERT_TRUE(eventually_holds([&] { return never.waiter_count() == 1 && job.entered; }));

    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      job.open.set_value();
    });
    runtime.shutdown();  // returns only after the running job has ended
    EXPECT_TRUE(job.finished);
    release.join();
  }
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(never.waiter_count(), 0u);
}

TEST(Runtime, ThrowingCompletionDoesNotStopTheScheduler) {
  auto sink = std::make_shared<CapturingLogSink>();
  ScopedLogSink scope(sink);
  Runtime runtime(1, 1);
  runtime.spawn(
      []() -> asio::awaitable<void> {
        throw std::runtime_error("boom");
        co_return;
      }(),
      [](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
      });
  ASSERT_TRUE(
      eventually_holds([&] { return !sink->events_with_message("async task failed").empty(); }));
  EXPECT_EQ(runtime.block_on([]() -> asio::awaitable<int> { co_return 3; }()), 3);
}

}  // namespace
}  // namespace launcher_core
