/*
 * Exercises cancel tokens and race_cancellation on a live multi-threaded runtime. Where timing
 * matters, a test spawns a coroutine, polls waiter_count() until it is really suspended on a
 * token, cancels from the test thread and reads the outcome through a future. Token copies share
 * one state, so a copy held inside a coroutine can be woken from outside. Waiter counts back at
 * zero show that a finished or abandoned wait leaves no registration behind.
 */
#include "core/runtime/cancel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <future>
#include <stdexcept>

#include "core/runtime/runtime.hpp"

namespace launcher_core {
namespace {

using namespace asio::experimental::awaitable_operators;

// Sleeps 1 ms between tries, up to 20000 of them, so a condition that stays false costs at least
// 20 seconds and then gives false, which the callers turn into a test failure instead of a hang.
template <class Pred>
bool eventually(Pred done) {
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

asio::awaitable<void> wait_for(CancelToken token) { co_await cancel_token_cancelled(token); }

TEST(CancelToken, UncancelledWaitNeverCompletesAndDroppingItUnregisters) {
  Runtime runtime(2, 1);
  CancelToken never;
  CancelToken other;
  // The lambda captures nothing and takes the tokens as parameters, because parameters are copied
  // into the coroutine frame while captures would die with the temporary lambda at the end of this
  // statement.
  auto race = runtime.spawn(
      [](CancelToken a, CancelToken b) -> asio::awaitable<std::size_t> {
        auto outcome = co_await (cancel_token_cancelled(a) || cancel_token_cancelled(b));
        co_return outcome.index();
      }(never, other),
      asio::use_future);
  // Both waits must be registered before the cancel, or the last check could pass without the
  // losing token ever having had a waiter.
  ASSERT_TRUE(eventually([&] { return never.waiter_count() == 1 && other.waiter_count() == 1; }));

  cancel_token_cancel(other);
  EXPECT_EQ(race.get(), 1u);
  EXPECT_FALSE(cancel_token_is_cancelled(never));
  // The race has already ended the losing wait when its future becomes ready, so no polling is
  // needed here.
  EXPECT_EQ(never.waiter_count(), 0u);
}

TEST(CancelToken, CancelWakesEveryWaiterAndLaterWaitsCompleteAtOnce) {
  Runtime runtime(3, 1);
  CancelToken token;
  const CancelToken copy = token;  // copies share the flag and the waiters
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 5; ++i) waiters.push_back(runtime.spawn(wait_for(copy), asio::use_future));
  ASSERT_TRUE(eventually([&] { return token.waiter_count() == 5; }));

  cancel_token_cancel(token);
  for (auto& waiter : waiters) waiter.get();
  EXPECT_TRUE(cancel_token_is_cancelled(copy));

  cancel_token_cancel(copy);  // a second cancel changes nothing
  EXPECT_TRUE(cancel_token_is_cancelled(token));
  runtime.block_on(wait_for(token));
  EXPECT_EQ(token.waiter_count(), 0u);
}

TEST(CancelToken, CancelRacingWithNewWaitsIsNeverMissed) {
  Runtime runtime(4, 1);
  int woken = 0;
  for (int round = 0; round < 500; ++round) {
    CancelToken token;
    std::vector<std::future<void>> waiters;
    for (int i = 0; i < 3; ++i) waiters.push_back(runtime.spawn(wait_for(token), asio::use_future));
    // Posted to the same four-thread executor, the cancel can land before, during or after the
    // registration of a wait, and the wait has to end in all three cases.
    asio::post(runtime.executor(), [token] { cancel_token_cancel(token); });
    for (auto& waiter : waiters) {
      // A lost wake-up leaves the wait pending: a failure, not a hang.
      ASSERT_EQ(waiter.wait_for(std::chrono::seconds(60)), std::future_status::ready)
          << "round " << round << ": a wait missed the cancel";
      waiter.get();
      ++woken;
    }
    EXPECT_EQ(token.waiter_count(), 0u);
  }
  EXPECT_EQ(woken, 1500);
}

TEST(RaceCancellation, StepResultOrCancelledOutcome) {
  Runtime runtime(2, 1);

  // The step finishes: its value.
  CancelToken idle;
  auto finished = runtime.block_on(
      race_cancellation(idle, []() -> asio::awaitable<int> { co_return 41 + 1; }()));
  EXPECT_EQ(finished, 42);
  EXPECT_EQ(idle.waiter_count(), 0u);

  // A token cancelled before the race: the step never starts.
  CancelToken early;
  cancel_token_cancel(early);
  bool started = false;
  auto skipped = runtime.block_on(race_cancellation(early, [](bool* s) -> asio::awaitable<void> {
    *s = true;
    co_return;
  }(&started)));
  EXPECT_EQ(skipped, std::unexpected(StepCancelled{}));
  EXPECT_FALSE(started);

  // Token and step complete together: the token is checked first and the value is discarded.
  CancelToken both;
  auto tie = runtime.block_on(race_cancellation(both, [](CancelToken t) -> asio::awaitable<int> {
    cancel_token_cancel(t);
    co_return 7;
  }(both)));
  EXPECT_EQ(tie, std::unexpected(StepCancelled{}));
}

TEST(RaceCancellation, CancellingStopsTheStepAtItsWait) {
  Runtime runtime(2, 1);
  CancelToken token;
  CancelToken step_blocker;  // never cancelled: the step waits on it forever
  // Atomic, since a runtime thread sets it through the destructor below and the test thread reads
  // it.
  std::atomic<bool> step_unwound{false};
  struct Unwind {
    std::atomic<bool>* flag;
    ~Unwind() { *flag = true; }
  };
  auto race = runtime.spawn(
      race_cancellation(token,
                        [](CancelToken blocker, std::atomic<bool>* flag) -> asio::awaitable<int> {
                          Unwind unwind{flag};
                          co_await cancel_token_cancelled(blocker);
                          co_return 1;
                        }(step_blocker, &step_unwound)),
      asio::use_future);
  // Cancelling earlier could find the step not yet started; it would then be skipped, Unwind would
  // not be built and the flag would stay false.
  ASSERT_TRUE(eventually([&] { return step_blocker.waiter_count() == 1; }));

  cancel_token_cancel(token);
  EXPECT_EQ(race.get(), std::unexpected(StepCancelled{}));
  // The losing step has ended (and unwound) before the race returned.
  EXPECT_TRUE(step_unwound);
  EXPECT_EQ(step_blocker.waiter_count(), 0u);
  EXPECT_EQ(token.waiter_count(), 0u);
}

TEST(RaceCancellation, StepThatThrowsEndsTheRaceAtOnce) {
  Runtime runtime(2, 1);
  CancelToken never;  // a race waiting for this token would never end
  auto thrown = runtime.spawn(race_cancellation(never,
                                                []() -> asio::awaitable<int> {
                                                  // The co_return below is not reached, but it makes
                                                  // this lambda a coroutine; without it the throw
                                                  // would happen at the call itself, outside the race.
                                                  throw std::runtime_error("step broke");
                                                  co_return 1;
                                                }()),
                              asio::use_future);
  // The inner try checks the text and rethrows, so that EXPECT_THROW can still check the type.
  EXPECT_THROW(
      {
        try {
          thrown.get();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "step broke");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(never.waiter_count(), 0u);
}

}  // namespace
}  // namespace launcher_core
