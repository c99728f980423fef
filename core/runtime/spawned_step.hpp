#pragma once
// A step of a long operation running as a task of its own (`SpawnedStep`), so a caller can wait
// for it repeatedly, race it against other events and stop it, without the step restarting.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/runtime/sync.hpp"

namespace launcher_core {

namespace detail {

template <class T>
struct SpawnedStepState {
  using Result = std::expected<T, TaskJoinError>;

  explicit SpawnedStepState(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}

  void finish(Result value) {
    {
      std::lock_guard lock(mutex);
      if (result) return;
      result.emplace(std::move(value));
    }
    done.notify_waiters();
  }
  bool finished() {
    std::lock_guard lock(mutex);
    return result.has_value();
  }

  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
  bool aborted = false;  // touched on `strand` only
  std::mutex mutex;
  std::optional<Result> result;
  Notifier done;
};

template <class T>
asio::awaitable<void> run_spawned_step(std::shared_ptr<SpawnedStepState<T>> state,
                                       asio::awaitable<T> step) {
  using Result = typename SpawnedStepState<T>::Result;
  if constexpr (std::is_void_v<T>) {
    co_await std::move(step);
    state->finish(Result());
  } else {
    auto value = co_await std::move(step);
    state->finish(Result(std::in_place, std::move(value)));
  }
}

}  // namespace detail

// A step running as a task on a strand of its own; its result (or join failure: the step threw,
// or was aborted before it finished) is kept until taken. Dropping it aborts the task if it still
// runs, without waiting.
template <class T>
class SpawnedStep {
 public:
  using Result = std::expected<T, TaskJoinError>;

  SpawnedStep(asio::any_io_executor executor, asio::awaitable<T> step)
      : state_(std::make_shared<detail::SpawnedStepState<T>>(asio::make_strand(executor))) {
    auto on_done = [state = state_](std::exception_ptr error) {
      if (error) state->finish(std::unexpected(detail::task_join_error(error, state->aborted)));
    };
    asio::co_spawn(state_->strand, detail::run_spawned_step<T>(state_, std::move(step)),
                   asio::bind_cancellation_slot(state_->signal.slot(), std::move(on_done)));
  }
  SpawnedStep(SpawnedStep&&) noexcept = default;
  SpawnedStep& operator=(SpawnedStep&&) = delete;
  ~SpawnedStep() {
    if (state_ && !state_->finished()) abort();
  }

  bool finished() const { return state_->finished(); }

  // Completes once the step has finished; takes nothing.
  asio::awaitable<void> wait() const {
    const auto state = state_;
    for (;;) {
      std::optional<Notifier::Registration> registration;
      if (state->finished()) co_return;
      registration.emplace(state->done.register_waiter());
      if (state->finished()) co_return;
      co_await registration->wait();
    }
  }

  // Asks the task to stop at its current or next wait (terminal cancellation): a request is
  // abandoned, a timer stops, a blocking job's wait ends at once (a job already running finishes
  // unobserved).
  void abort() const {
    asio::post(state_->strand, [state = state_] {
      state->aborted = true;
      state->signal.emit(asio::cancellation_type::terminal);
    });
  }

  // The result; only once `finished()`. Taken once.
  Result take() {
    std::lock_guard lock(state_->mutex);
    Result result = std::move(*state_->result);
    return result;
  }

 private:
  std::shared_ptr<detail::SpawnedStepState<T>> state_;
};

}  // namespace launcher_core
