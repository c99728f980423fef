/*
 * Tests the coroutine building blocks Notifier, Watch, Channel and TaskSet on a two-thread
 * runtime. Often a spawned coroutine waits while the test thread notifies, sends, closes or
 * cancels, and a future carries the result back. Several tests do not fix whether the wait or the
 * event comes first, so the expected result has to hold in both orders. Ownership matters too,
 * because dropping a writer, a sender, a receiver or a task set is itself an event with a visible
 * effect.
 */
#include "core/runtime/sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <future>
#include <string>

#include "core/runtime/cancel.hpp"
#include "core/runtime/runtime.hpp"

namespace launcher_core {
namespace {

using namespace asio::experimental::awaitable_operators;

// Tries up to 20000 times with a 1 ms pause, so it gives up after 20 seconds or more and reports
// false instead of hanging the test run.
template <class Pred>
bool eventually_true(Pred done) {
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(Notifier, WakesWaitersRegisteredBeforeTheNotification) {
  Runtime runtime(2, 1);
  Notifier notifier;
  // Registering alone is enough to catch a notification; this one is not awaited until after it
  // has been given.
  auto early = notifier.register_waiter();
  auto waiting = runtime.spawn(
      [](Notifier* n) -> asio::awaitable<void> {
        auto registration = n->register_waiter();
        co_await registration.wait();
      }(&notifier),
      asio::use_future);
  // Two are counted: early and the registration inside the coroutine. Notifying before the second
  // exists would leave that wait pending, since a notification is not kept for later
  // registrations.
  ASSERT_TRUE(eventually_true([&] { return notifier.waiter_count() == 2; }));

  notifier.notify_waiters();
  waiting.get();
  EXPECT_TRUE(early.is_notified());
  runtime.block_on(early.wait());  // notified before waiting: completes at once

  auto late = notifier.register_waiter();
  EXPECT_FALSE(late.is_notified());
  // The notified registrations no longer count although early is still alive, so late is the one
  // left.
  EXPECT_EQ(notifier.waiter_count(), 1u);
}

TEST(Watch, ReceiversSeeTheLatestValueAndWakeOnChange) {
  Runtime runtime(2, 1);
  Watch<std::string> status("idle");
  auto receiver = status.subscribe();
  EXPECT_FALSE(receiver.has_changed());

  // Several changes before a look coalesce into one: the receiver sees the latest.
  status.send("downloading");
  status.modify([](std::string& s) { s += " 50%"; });
  // One send and one modify make version 2, yet a single changed() below covers both.
  EXPECT_EQ(status.version(), 2u);
  EXPECT_TRUE(receiver.has_changed());
  EXPECT_TRUE(runtime.block_on(receiver.changed()).has_value());
  EXPECT_EQ(receiver.get(), "downloading 50%");
  EXPECT_FALSE(receiver.has_changed());

  // A waiting receiver wakes when another thread changes the value.
  auto woke = runtime.spawn(
      [](WatchReceiver<std::string> r) -> asio::awaitable<std::string> {
        // The copy passed in has already seen version 2, so a send that comes before this line
        // leaves version 3 unseen and changed() completes without a further send.
        co_await r.changed();
        co_return r.get_and_mark_seen();
      }(receiver),
      asio::use_future);
  status.send("launching");
  EXPECT_EQ(woke.get(), "launching");
}

TEST(Watch, DroppedWriterEndsWaitsAfterTheLastUnseenChange) {
  Runtime runtime(2, 1);
  auto kill = std::make_unique<Watch<bool>>(false);
  auto unseen = kill->subscribe();
  auto waiting = kill->subscribe();
  auto waiter = runtime.spawn(
      [](WatchReceiver<bool> r) -> asio::awaitable<std::expected<void, WatchClosed>> {
        co_return co_await r.changed();
      }(waiting),
      asio::use_future);

  // Whether the coroutine is already waiting or asks only after this, changed() has to end with
  // WatchClosed.
  kill.reset();  // the writer goes without a change
  EXPECT_EQ(waiter.get(), std::unexpected(WatchClosed{}));

  auto sender = std::make_unique<Watch<bool>>(false);
  auto receiver = sender->subscribe();
  sender->send(true);
  sender.reset();
  EXPECT_TRUE(receiver.writer_dropped());
  EXPECT_TRUE(runtime.block_on(receiver.changed()).has_value());  // the change comes first
  EXPECT_TRUE(receiver.get());
  EXPECT_EQ(runtime.block_on(receiver.changed()), std::unexpected(WatchClosed{}));
  EXPECT_FALSE(unseen.has_changed());
}

TEST(Channel, DeliversInOrderAndEndsAfterTheLastSenderIsDrained) {
  Runtime runtime(2, 1);
  auto [sender, receiver] = make_unbounded_channel<std::string>();
  auto second = sender;
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(sender.try_send(std::to_string(i)), TrySendResult::Sent);
  EXPECT_TRUE(runtime.block_on(second.send("last")));
  { auto drop = std::move(sender); }
  { auto drop = std::move(second); }

  // With both senders gone, receive() hands out the buffered values and then an empty optional,
  // which ends the loop; a surviving sender would keep it waiting forever.
  const auto received = runtime.block_on(
      [](ChannelReceiver<std::string> r) -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> all;
        while (auto value = co_await r.receive()) all.push_back(*value);
        co_return all;
      }(std::move(receiver)));
  ASSERT_EQ(received.size(), 1001u);
  for (int i = 0; i < 1000; ++i)
    EXPECT_EQ(received[static_cast<std::size_t>(i)], std::to_string(i));
  EXPECT_EQ(received.back(), "last");
}

TEST(Channel, BoundedSendWaitsForRoom) {
  Runtime runtime(2, 1);
  auto [sender, receiver] = make_bounded_channel<int>(2);
  EXPECT_EQ(sender.try_send(1), TrySendResult::Sent);
  EXPECT_EQ(sender.try_send(2), TrySendResult::Sent);
  // The refused 3 is not queued; it does not show up in the receives below.
  EXPECT_EQ(sender.try_send(3), TrySendResult::Full);

  auto blocked = runtime.spawn(
      [](ChannelSender<int> s) -> asio::awaitable<bool> { co_return co_await s.send(4); }(sender),
      asio::use_future);
  // The pending send cannot complete until a value is taken.
  EXPECT_EQ(receiver.try_receive(), 1);
  // Taking 1 freed a slot for 4. Waiting here makes sure 4 is in the buffer before try_receive,
  // which does not wait, asks for it.
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(receiver.try_receive(), 2);
  EXPECT_EQ(receiver.try_receive(), 4);
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

TEST(Channel, SendsFailOnceTheReceiverIsGone) {
  Runtime runtime(2, 1);
  auto [sender, receiver] = make_bounded_channel<int>(1);
  EXPECT_EQ(sender.try_send(1), TrySendResult::Sent);
  auto blocked = runtime.spawn(
      [](ChannelSender<int> s) -> asio::awaitable<bool> { co_return co_await s.send(2); }(sender),
      asio::use_future);
  // The yield merely makes it likelier that the send is already pending; with the buffer full and
  // nobody receiving, it fails in either order.
  std::this_thread::yield();
  { auto drop = std::move(receiver); }
  EXPECT_FALSE(blocked.get());
  EXPECT_TRUE(sender.is_closed());
  EXPECT_EQ(sender.try_send(3), TrySendResult::Closed);

  auto [open_sender, closing] = make_unbounded_channel<int>();
  EXPECT_EQ(open_sender.try_send(1), TrySendResult::Sent);
  closing.close();  // buffered values stay receivable
  EXPECT_EQ(open_sender.try_send(2), TrySendResult::Closed);
  EXPECT_EQ(runtime.block_on(closing.receive()), 1);
  EXPECT_EQ(runtime.block_on(closing.receive()), std::nullopt);
}

TEST(Channel, CancelledReceiveKeepsLaterValues) {
  Runtime runtime(2, 1);
  auto [sender, receiver] = make_unbounded_channel<int>();
  CancelToken token;
  auto race = runtime.spawn(race_cancellation(token, receiver.receive()), asio::use_future);
  std::this_thread::yield();
  cancel_token_cancel(token);
  EXPECT_EQ(race.get(), std::unexpected(StepCancelled{}));

  // A cancelled receive that stayed registered could swallow this 5 and leave the next receive
  // waiting.
  EXPECT_EQ(sender.try_send(5), TrySendResult::Sent);
  EXPECT_EQ(runtime.block_on(receiver.receive()), 5);
}

TEST(TaskSet, JoinsResultsAsTasksFinish) {
  Runtime runtime(2, 1);
  const auto joined = runtime.block_on(
      [](asio::any_io_executor executor) -> asio::awaitable<std::vector<std::string>> {
        TaskSet<int> tasks(executor);
        CancelToken gate;
        tasks.spawn([](CancelToken g) -> asio::awaitable<int> {
          co_await cancel_token_cancelled(g);
          co_return 2;
        }(gate));
        tasks.spawn([]() -> asio::awaitable<int> { co_return 1; }());
        tasks.spawn([]() -> asio::awaitable<int> {
          throw std::runtime_error("extract failed");
          co_return 0;
        }());
        // The two quick tasks may have finished already; they still count until join_next hands
        // out their results.
        EXPECT_EQ(tasks.size(), 3u);

        std::vector<std::string> seen;
        for (int i = 0; i < 2; ++i) {
          // The outer optional is empty once no tasks are left; the inner expected holds the
          // task's value or, if the task threw, the error.
          auto result = co_await tasks.join_next();
          seen.push_back(*result ? std::to_string(**result) : (*result).error().message());
        }
        // Opened after two joins, so the gated task cannot be among the first two.
        cancel_token_cancel(gate);
        auto last = co_await tasks.join_next();
        seen.push_back(std::to_string(last->value()));
        EXPECT_FALSE((co_await tasks.join_next()).has_value());
        EXPECT_TRUE(tasks.empty());
        co_return seen;
      }(runtime.executor()));
  ASSERT_EQ(joined.size(), 3u);
  // The first two finish in either order; the gated one finishes last.
  EXPECT_TRUE((joined[0] == "1" && joined[1] == "task failed: extract failed") ||
              (joined[1] == "1" && joined[0] == "task failed: extract failed"));
  EXPECT_EQ(joined[2], "2");
}

TEST(TaskSet, AbortStopsRunningTasksAndDroppingTheSetAbortsToo) {
  Runtime runtime(2, 1);
  std::atomic<int> unwound{0};
  struct Unwind {
    std::atomic<int>* count;
    ~Unwind() { ++*count; }
  };
  auto waits_forever = [](CancelToken never, std::atomic<int>* count) -> asio::awaitable<void> {
    Unwind unwind{count};
    co_await cancel_token_cancelled(never);
  };
  CancelToken never;

  const auto results =
      runtime.block_on([](asio::any_io_executor executor, auto make, CancelToken n,
                          std::atomic<int>* count) -> asio::awaitable<std::vector<bool>> {
        TaskSet<void> tasks(executor);
        tasks.spawn(make(n, count));
        tasks.spawn(make(n, count));
        tasks.spawn([]() -> asio::awaitable<void> { co_return; }());
        std::vector<bool> cancelled;
        // The other two wait on a token that nobody cancels and are not aborted yet, so they
        // cannot deliver the first result.
        auto finished = co_await tasks.join_next();  // the quick one
        cancelled.push_back(!finished->has_value());
        tasks.abort_all();
        // Aborted tasks still have to be joined; both give a cancelled error before the set runs
        // empty.
        while (auto result = co_await tasks.join_next()) {
          cancelled.push_back(!result->has_value() && result->error().is_cancelled());
        }
        co_return cancelled;
      }(runtime.executor(), waits_forever, never, &unwound));
  EXPECT_EQ(results, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(unwound, 2);

  {
    TaskSet<void> dropped(runtime.executor());
    dropped.spawn(waits_forever(never, &unwound));
    ASSERT_TRUE(eventually_true([&] { return never.waiter_count() == 1; }));
  }
  // The set is gone, but its task may still be unwinding on a runtime thread, hence the polling.
  // Unwind was built before the wait and is destroyed after it, so at a count of 3 the waiter is
  // already unregistered.
  EXPECT_TRUE(eventually_true([&] { return unwound == 3; }));
  EXPECT_EQ(never.waiter_count(), 0u);
}

}  // namespace
}  // namespace launcher_core
