/*
 * Supplies the coin flip that settles which ready branch a race looks at first, and the pause that
 * a Cancel or a closed channel cuts short.
 */
#include "core/workflow/command_race.hpp"

#include <boost/asio/steady_timer.hpp>
#include <random>

namespace launcher_core {

bool race_coin_flip() {
  thread_local std::minstd_rand engine(std::random_device{}());
  return (engine() & 1U) != 0;
}

namespace {

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<std::optional<WorkflowOutcome>> pause_race(
    CommandReceiver& commands, std::chrono::steady_clock::duration pause) {
  const auto executor = co_await asio::this_coro::executor;
  SpawnedStep<void> timer(executor, sleep_for(pause));
  auto raced = co_await race_commands(commands, timer);
  // A timer that failed also counts as elapsed: only the error side carries an outcome.
  if (raced) co_return std::nullopt;
  // The race leaves the timer running.
  timer.abort();
  co_await timer.wait();
  co_return raced.error();
}

}  // namespace launcher_core
