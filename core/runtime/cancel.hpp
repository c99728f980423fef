#pragma once
// Cancellation of long steps: `CancelToken` is a shared signal (a flag set once and the tasks
// waiting for it); `race_cancellation` runs a step against a token.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/runtime/sync.hpp"

namespace launcher_core {

// A cancellation signal; copies share one flag and one wake-up list. The flag starts false, is
// set once by `cancel_token_cancel` and is never reset.
class CancelToken {
 public:
  CancelToken() : state_(std::make_shared<State>()) {}

  // Tasks currently waiting in `cancel_token_cancelled`.
  std::size_t waiter_count() const { return state_->waiters.waiter_count(); }

 private:
  struct State {
    std::atomic<bool> cancelled{false};
    Notifier waiters;
  };
  friend void cancel_token_cancel(const CancelToken& token);
  friend bool cancel_token_is_cancelled(const CancelToken& token);
  friend asio::awaitable<void> cancel_token_cancelled(CancelToken token);

  std::shared_ptr<State> state_;
};

// Sets the flag, then wakes every task waiting on the token at this moment. Cancelling again
// changes nothing.
void cancel_token_cancel(const CancelToken& token);

// Reads the flag; never blocks.
bool cancel_token_is_cancelled(const CancelToken& token);

// Completes once the token is cancelled: at once when the flag is already set; otherwise it
// registers for a wake-up, reads the flag again, and sleeps until woken. Never completes for a
// token that is never cancelled. Cancelling the wait itself ends it with operation_aborted and
// removes its registration.
asio::awaitable<void> cancel_token_cancelled(CancelToken token);

// The outcome of a step that lost against its cancellation token; its result, if any, was
// discarded.
struct StepCancelled {
  bool operator==(const StepCancelled&) const = default;
};

namespace detail {
// The step's value in an optional: a spawned task's result must be default-constructible.
template <class T>
asio::awaitable<std::optional<T>> step_in_optional(asio::awaitable<T> step) {
  co_return std::optional<T>(co_await std::move(step));
}
}  // namespace detail

// Runs `step` against `token`. A step is not started on a token that is already cancelled.
// Whichever branch completes first, the flag is checked first: when it is set the step's
// result is discarded and the outcome is `StepCancelled`, even if the step finished at the
// same moment. The branch that loses receives terminal cancellation and is awaited until it
// has ended, so a step must stop at its waits when cancelled (asio operations, `run_blocking`
// and the waits of core/sync.hpp do). A step that throws ends the race at once and the
// exception is rethrown (unless the token was set meanwhile).
template <class T>
asio::awaitable<std::expected<T, StepCancelled>> race_cancellation(CancelToken token,
                                                                   asio::awaitable<T> step) {
  namespace experimental = asio::experimental;
  if (cancel_token_is_cancelled(token)) co_return std::unexpected(StepCancelled{});
  auto executor = co_await asio::this_coro::executor;
  // wait_for_one, not the `||` operator's wait_for_one_success: with the latter a step that
  // throws leaves the race waiting for a token that may never be set.
  if constexpr (std::is_void_v<T>) {
    auto [order, cancel_error, step_error] =
        co_await experimental::make_parallel_group(
            asio::co_spawn(executor, cancel_token_cancelled(token), asio::deferred),
            asio::co_spawn(executor, std::move(step), asio::deferred))
            .async_wait(experimental::wait_for_one(), asio::deferred);
    if (cancel_token_is_cancelled(token)) co_return std::unexpected(StepCancelled{});
    if (step_error) std::rethrow_exception(step_error);
    co_return std::expected<void, StepCancelled>();
  } else {
    auto [order, cancel_error, step_error, value] =
        co_await experimental::make_parallel_group(
            asio::co_spawn(executor, cancel_token_cancelled(token), asio::deferred),
            asio::co_spawn(executor, detail::step_in_optional(std::move(step)), asio::deferred))
            .async_wait(experimental::wait_for_one(), asio::deferred);
    if (cancel_token_is_cancelled(token)) co_return std::unexpected(StepCancelled{});
    if (step_error) std::rethrow_exception(step_error);
    if (!value) {  // not reached: a step that did not throw has its value
      throw std::logic_error("cancellation race ended without the step's result");
    }
    co_return std::expected<T, StepCancelled>(std::in_place, std::move(*value));
  }
}

}  // namespace launcher_core
