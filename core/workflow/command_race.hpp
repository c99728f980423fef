#pragma once
// Races of a workflow's long steps against the shell's commands.
//
// A step runs as a task of its own (`SpawnedStep`), so it survives the race's repeated waits: a
// Play that arrives meanwhile is dropped and the same step keeps running (nothing restarts, no
// timer resets). A Cancel, or the closing of the channel, ends the race; the caller then stops
// the step the way that step needs (abort a request or timer, cancel a task's token and wait for
// it, stop a game) and ends the workflow.
//
// Nothing is lost between the branches: the race waits without taking anything (the step's
// result stays in its task, the command stays in the channel) and only then takes one of them.
// When both are ready the one to look at first is chosen at random with equal odds, so neither
// can starve the other.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/errors/foreign_errors.hpp"
#include "core/runtime/spawned_step.hpp"
#include "core/runtime/sync.hpp"
#include "core/workflow/core_status.hpp"

namespace launcher_core {

using CommandReceiver = ChannelReceiver<CoreCommand>;
using CommandSender = ChannelSender<CoreCommand>;

// The pause after an accepted Play.
inline constexpr std::chrono::milliseconds kPlayPause{250};

// A fair coin for the races' first pick.
bool race_coin_flip();

// Races the step against the commands until the step finishes (its result, or its join failure)
// or a Cancel (`Cancelled`) or the channel's end (`CommandsClosed`) is seen. A Play is dropped and
// the wait goes on. The step is left as it is: on an interruption the caller stops it.
template <class T>
asio::awaitable<std::expected<typename SpawnedStep<T>::Result, WorkflowOutcome>> race_commands(
    CommandReceiver& commands, SpawnedStep<T>& step) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    if (!step.finished() && !commands.is_ready()) {
      co_await (step.wait() || commands.wait_ready());
    }
    const bool step_first = race_coin_flip();
    if (step_first && step.finished()) co_return step.take();
    if (auto command = commands.try_receive()) {
      if (*command == CoreCommand::Play) continue;
      co_return std::unexpected(WorkflowOutcome::Cancelled);
    }
    if (commands.is_finished()) co_return std::unexpected(WorkflowOutcome::CommandsClosed);
    if (step.finished()) co_return step.take();
  }
}

// Races a step that is not spawned (a read the caller owns) against the arrival of a command,
// once. Gives the step's value when it completed (also when a command arrived at the same
// moment), or nothing when a command (or the channel's end) arrived first; the step was then
// cancelled. Takes no command.
template <class T>
asio::awaitable<std::optional<T>> await_unless_command(CommandReceiver& commands,
                                                       asio::awaitable<T> step) {
  static_assert(std::is_default_constructible_v<T>);
  auto executor = co_await asio::this_coro::executor;
  auto [order, step_error, value, commands_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(step), asio::deferred),
          asio::co_spawn(executor, commands.wait_ready(), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)commands_error;
  if (!step_error) co_return std::optional<T>(std::move(value));
  // A step that lost was cancelled; whatever it ended with is not its result. A step that won
  // and threw passes its exception on.
  if (order[0] == 0) std::rethrow_exception(step_error);
  co_return std::nullopt;
}

// The pause after an accepted Play: a timer raced against the commands (a Play keeps the same
// timer running). Gives nothing when the timer fired, otherwise the outcome that ends the
// workflow.
asio::awaitable<std::optional<WorkflowOutcome>> pause_race(
    CommandReceiver& commands, std::chrono::steady_clock::duration pause = kPlayPause);

}  // namespace launcher_core
