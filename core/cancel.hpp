#pragma once
// Cancellation of long steps: `CancelToken` is a shared signal (a flag set once and the tasks
// waiting for it); `race_cancellation` runs a step against a token.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <expected>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/sync.hpp"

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

// Runs `step` against `token`. A step is not started on a token that is already cancelled.
// Whichever branch completes first, the flag is checked first: when it is set the step's
// result is discarded and the outcome is `StepCancelled`, even if the step finished at the
// same moment. The branch that loses receives terminal cancellation and is awaited until it
// has ended, so a step must stop at its waits when cancelled (asio operations, `run_blocking`
// and the waits of core/sync.hpp do).
template <class T>
asio::awaitable<std::expected<T, StepCancelled>> race_cancellation(CancelToken token,
                                                                   asio::awaitable<T> step) {
  using namespace asio::experimental::awaitable_operators;
  if (cancel_token_is_cancelled(token)) co_return std::unexpected(StepCancelled{});
  auto outcome = co_await (cancel_token_cancelled(token) || std::move(step));
  if (cancel_token_is_cancelled(token)) co_return std::unexpected(StepCancelled{});
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<void, StepCancelled>();
  } else {
    co_return std::expected<T, StepCancelled>(std::in_place, std::move(std::get<1>(outcome)));
  }
}

}  // namespace launcher_core
