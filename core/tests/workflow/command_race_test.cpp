// Races of a workflow's steps against the commands: a Play leaves the step running, a Cancel or
// the channel's end interrupts it, and nothing is lost when both are ready at once.

#include "core/workflow/command_race.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/runtime/runtime.hpp"

namespace launcher_core {
namespace {

using namespace std::chrono_literals;

// A step that counts its starts and finishes when the gate channel delivers a value.
asio::awaitable<int> gated_step(std::shared_ptr<std::atomic<int>> starts,
                                std::shared_ptr<ChannelReceiver<int>> gate) {
  // Counted before the first suspension, so a restarted step shows up as a second start even if it
  // never finishes.
  ++*starts;
  auto value = co_await gate->receive();
  // A receive that ends without a value gives -1, which cannot be mistaken for the 7 a test sends.
  co_return value.value_or(-1);
}

TEST(CommandRace, PlayIsDroppedAndTheSameStepGoesOn) {
  Runtime runtime(2, 1);
  auto [commands_in, commands] = make_bounded_channel<CoreCommand>(8);
  auto [gate_in, gate_out] = make_unbounded_channel<int>();
  // Shared with the step's coroutine, which keeps the receiver alive for as long as it may be
  // suspended on it.
  auto gate = std::make_shared<ChannelReceiver<int>>(std::move(gate_out));
  auto starts = std::make_shared<std::atomic<int>>(0);

  // Declared outside the coroutine so that it can be joined after block_on; destroying a thread
  // that is still joinable would terminate the program.
  std::thread release;
  auto result = runtime.block_on([&]() -> asio::awaitable<std::optional<int>> {
    SpawnedStep<int> step(runtime.executor(), gated_step(starts, gate));
    commands_in.try_send(CoreCommand::Play);
    commands_in.try_send(CoreCommand::Play);
    // Released a moment later, so the race usually sees the Plays while the step still waits.
    release = std::thread([&gate_in] {
      std::this_thread::sleep_for(20ms);
      gate_in.try_send(7);
    });
    auto raced = co_await race_commands(commands, step);
    // The result has two layers: the outer one fails when a command interrupted the race, the
    // inner one when the step itself failed. Both become nullopt here and so miss the expected 7.
    if (!raced || !*raced) co_return std::nullopt;
    co_return **raced;
  }());
  release.join();
  EXPECT_EQ(result, 7);
  EXPECT_EQ(starts->load(), 1);
  EXPECT_FALSE(commands.try_receive()) << "both Plays were consumed";
}

TEST(CommandRace, CancelAndClosedChannelInterruptTheStep) {
  Runtime runtime(2, 1);
  for (const bool close : {false, true}) {
    auto [commands_in, commands] = make_bounded_channel<CoreCommand>(8);
    auto [gate_in, gate_out] = make_unbounded_channel<int>();
    auto gate = std::make_shared<ChannelReceiver<int>>(std::move(gate_out));
    auto starts = std::make_shared<std::atomic<int>>(0);
    // Held in an optional so that the sender can be destroyed in the middle of the test, which
    // closes the channel.
    std::optional<CommandSender> sender(std::move(commands_in));

    const auto outcome = runtime.block_on([&]() -> asio::awaitable<WorkflowOutcome> {
      SpawnedStep<int> step(runtime.executor(), gated_step(starts, gate));
      if (close) {
        sender.reset();
      } else {
        // The Play must be dropped without ending the race, so that the Cancel behind it is the
        // command that decides the outcome.
        sender->try_send(CoreCommand::Play);
        sender->try_send(CoreCommand::Cancel);
      }
      auto raced = co_await race_commands(commands, step);
      // The race only reports the interruption and leaves the step running. Ending it is up to the
      // caller: abort, wait until it has ended, and only then take the result.
      EXPECT_FALSE(step.finished());
      step.abort();
      co_await step.wait();
      EXPECT_FALSE(step.take());  // aborted before it finished: a join failure
      // Completed matches neither expected outcome, so a step that won the race would fail the
      // test.
      co_return raced ? WorkflowOutcome::Completed : raced.error();
    }());
    EXPECT_EQ(outcome, close ? WorkflowOutcome::CommandsClosed : WorkflowOutcome::Cancelled);
    EXPECT_FALSE(commands.try_receive()) << "the command was consumed by the race";
  }
}

// The winner is not fixed, so the race is repeated and each side must win at least once. If the
// pick were an even coin toss, 64 rounds going one way would have a chance of 2 in 2^64.
TEST(CommandRace, WhenBothAreReadyEitherMayWinAndNothingIsLost) {
  Runtime runtime(2, 1);
  int step_won = 0;
  int cancel_won = 0;
  for (int round = 0; round < 64; ++round) {
    auto [commands_in, commands] = make_bounded_channel<CoreCommand>(8);
    runtime.block_on([&]() -> asio::awaitable<void> {
      auto ready = []() -> asio::awaitable<int> { co_return 1; };
      SpawnedStep<int> step(runtime.executor(), ready());
      // The step has finished before the Cancel is queued, so both are ready when the race starts.
      co_await step.wait();
      commands_in.try_send(CoreCommand::Cancel);
      auto raced = co_await race_commands(commands, step);
      if (raced) {
        ++step_won;
        EXPECT_EQ(commands.try_receive(), CoreCommand::Cancel) << "the Cancel is still queued";
      } else {
        ++cancel_won;
        EXPECT_TRUE(step.finished()) << "the result is still there";
      }
    }());
  }
  EXPECT_GT(step_won, 0);
  EXPECT_GT(cancel_won, 0);
}

TEST(CommandRace, AStepThatThrowsGivesAJoinFailure) {
  Runtime runtime(2, 1);
  auto [commands_in, commands] = make_bounded_channel<CoreCommand>(8);
  const auto result = runtime.block_on([&]() -> asio::awaitable<std::string> {
    auto failing = []() -> asio::awaitable<int> {
      throw std::runtime_error("exploded");
      // Never reached, but it makes the lambda a coroutine. Without it the call itself would
      // throw, before there is a step to carry the failure.
      co_return 0;
    };
    SpawnedStep<int> step(runtime.executor(), failing());
    auto raced = co_await race_commands(commands, step);
    if (!raced) co_return "interrupted";
    if (*raced) co_return "value";
    co_return raced->error().message();
  }());
  EXPECT_NE(result.find("exploded"), std::string::npos) << result;
}

TEST(PauseRace, FiresOrEndsOnCancelAndKeepsItsTimerOnPlay) {
  Runtime runtime(2, 1);
  {
    auto [commands_in, commands] = make_bounded_channel<CoreCommand>(8);
    commands_in.try_send(CoreCommand::Play);
    // An empty result means that the pause ran out; a value is the outcome that ended it early.
    const auto fired = runtime.block_on(pause_race(commands, 1ms));
    EXPECT_FALSE(fired);
    EXPECT_FALSE(commands.try_receive()) << "the Play was swallowed by the pause";
  }
  {
    // A pause far longer than any test: only the Cancel can end it.
    auto [commands_in, commands] = make_bounded_channel<CoreCommand>(8);
    commands_in.try_send(CoreCommand::Play);
    commands_in.try_send(CoreCommand::Cancel);
    EXPECT_EQ(runtime.block_on(pause_race(commands, 1h)), WorkflowOutcome::Cancelled);
  }
  {
    auto [commands_in, commands] = make_bounded_channel<CoreCommand>(8);
    { auto dropped = std::move(commands_in); }
    // With an hour to wait, only noticing the closed channel lets this call return in time.
    EXPECT_EQ(runtime.block_on(pause_race(commands, 1h)), WorkflowOutcome::CommandsClosed);
  }
}

TEST(AwaitUnlessCommand, KeepsAValueThatArrivedWithACommand) {
  Runtime runtime(2, 1);
  auto [commands_in, commands] = make_bounded_channel<CoreCommand>(8);
  commands_in.try_send(CoreCommand::Cancel);
  auto value = runtime.block_on([&]() -> asio::awaitable<std::optional<int>> {
    auto ready = []() -> asio::awaitable<int> { co_return 5; };
    co_return co_await await_unless_command(commands, ready());
  }());
  // Either the value came through, or the step lost before it ran; the command stays queued.
  if (value) {
    EXPECT_EQ(*value, 5);
  }
  // Unlike race_commands, this wait leaves the command in the queue, so the caller still has to
  // read it.
  EXPECT_EQ(commands.try_receive(), CoreCommand::Cancel);
}

}  // namespace
}  // namespace launcher_core
