#include "core/runtime/thread_signal.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <thread>

#include "core/runtime/runtime.hpp"

namespace launcher_core {
namespace {

using namespace asio::experimental::awaitable_operators;

// Completes after a few turns of the executor, when a wait started beside it is surely under way.
asio::awaitable<void> a_few_turns() {
  for (int i = 0; i < 5; ++i) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
}

// The signal's wait, or false once a deadline that only guards against a hang has passed.
asio::awaitable<bool> woken(ThreadSignal& signal) {
  asio::steady_timer deadline(co_await asio::this_coro::executor, std::chrono::seconds(30));
  const auto first = co_await (signal.wait() || deadline.async_wait(asio::use_awaitable));
  co_return first.index() == 0;
}

TEST(ThreadSignal, ASignalFromAnotherThreadIsKeptAlsoAfterACancelledWait) {
  Runtime runtime(2, 1);
  ThreadSignal signal(runtime.executor());

  // Given before anyone waits: the next wait takes it.
  std::thread([&signal] { signal.notify(); }).join();
  EXPECT_TRUE(runtime.block_on(woken(signal)));

  // A wait under way loses a race and is cancelled; it takes nothing.
  const auto lost = runtime.block_on([](ThreadSignal& s) -> asio::awaitable<std::size_t> {
    const auto first = co_await (s.wait() || a_few_turns());
    co_return first.index();
  }(signal));
  EXPECT_EQ(lost, 1u);

  // A signal after the cancelled wait still wakes the next one.
  std::thread([&signal] { signal.notify(); }).join();
  EXPECT_TRUE(runtime.block_on(woken(signal)));
}

}  // namespace
}  // namespace launcher_core
