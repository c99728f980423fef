#pragma once
// Coordination pieces for the core's coroutines: a notifier that wakes all current waiters, a
// watched value (`Watch<T>`), bounded and unbounded multi-producer channels, and a set of
// spawned tasks.
//
// All of them are safe to use from any thread. Their waits are asio awaitables that honour
// terminal cancellation: a cancelled wait ends with `operation_aborted` and leaves nothing
// registered behind. A wait parks on a timer of the waiting coroutine's executor, so a runtime
// that shuts down while a coroutine waits destroys that coroutine (and runs its destructors)
// like any other pending operation.
//
// Cancellation in asio must be delivered on the executor the cancelled coroutine runs on; run
// every task on a strand of its own (`Runtime::spawn` and `TaskSet::spawn` do).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/errors/foreign_errors.hpp"

namespace launcher_core {

namespace asio = boost::asio;

// Wakes every waiter registered at the moment `notify_waiters` is called. A waiter registers
// first and waits afterwards, so a notification between its last check of some condition and
// its wait is never lost:
//
//   for (;;) {
//     if (condition()) break;
//     auto registration = notifier.register_waiter();
//     if (condition()) break;
//     co_await registration.wait();
//   }
class Notifier {
 public:
  class Registration;

  Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Registers a waiter; dropping the registration removes it.
  Registration register_waiter();
  // Wakes every waiter registered now; waiters registered later are not affected.
  void notify_waiters();
  // The number of registered waiters that have not been woken yet.
  std::size_t waiter_count() const;

 private:
  struct Node;
  struct State;
  std::shared_ptr<State> state_;
};

// A registered waiter. It may be moved, but not while a wait on it is in progress.
class Notifier::Registration {
 public:
  ~Registration();
  Registration(Registration&&) noexcept;
  Registration& operator=(Registration&&) = delete;

  // Whether `notify_waiters` reached this registration.
  bool is_notified() const;
  // Completes once this registration has been notified (at once when it already was). The
  // registration must outlive the wait.
  asio::awaitable<void> wait();

 private:
  friend class Notifier;
  explicit Registration(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::unique_ptr<Node> node_;
};

// ---------------------------------------------------------------------------------------------
// Watch: the latest value of something, with a version counter that grows on every change.

// The writer of a watch was dropped.
struct WatchClosed {
  bool operator==(const WatchClosed&) const = default;
};

namespace detail {
template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  mutable std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  Notifier changed;
};
}  // namespace detail

template <class T>
class WatchReceiver;

// The writing side of a watched value; move-only. Dropping it closes the watch: receivers keep
// the last value and learn that no change will come.
template <class T>
class Watch {
 public:
  explicit Watch(T initial) : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  ~Watch() { close(); }
  Watch(Watch&& other) noexcept = default;
  Watch& operator=(Watch&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }

  // Replaces the value, bumps the version and wakes the receivers waiting for a change.
  void send(T value) {
    modify([&](T& current) { current = std::move(value); });
  }
  // Changes the value in place under the watch's lock; bumps the version and wakes waiters.
  template <class F>
  void modify(F&& change) {
    {
      std::lock_guard lock(state_->mutex);
      std::forward<F>(change)(state_->value);
      ++state_->version;
    }
    state_->changed.notify_waiters();
  }
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  std::uint64_t version() const {
    std::lock_guard lock(state_->mutex);
    return state_->version;
  }
  // A receiver that has seen the current version.
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->changed.notify_waiters();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

// The reading side of a watched value. Copies share the value but each remembers the version
// it has seen.
template <class T>
class WatchReceiver {
 public:
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  // The value, marking its version as seen.
  T get_and_mark_seen() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }
  std::uint64_t version() const {
    std::lock_guard lock(state_->mutex);
    return state_->version;
  }
  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }
  bool writer_dropped() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }
  // Completes when the version differs from the one this receiver has seen, and marks the new
  // one seen; fails with `WatchClosed` once the writer is gone and no unseen change is left.
  asio::awaitable<std::expected<void, WatchClosed>> changed() {
    const auto state = state_;
    for (;;) {
      std::optional<Notifier::Registration> registration;
      {
        std::lock_guard lock(state->mutex);
        if (state->version != seen_) {
          seen_ = state->version;
          co_return std::expected<void, WatchClosed>();
        }
        if (state->closed) co_return std::unexpected(WatchClosed{});
        registration.emplace(state->changed.register_waiter());
      }
      co_await registration->wait();
    }
  }

 private:
  friend class Watch<T>;
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state)
      : state_(std::move(state)), seen_(state_->version) {}

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

// ---------------------------------------------------------------------------------------------
// Channels: many senders, one receiver, values in order. Our own rather than asio's
// concurrent_channel because the receiver must drain what was sent before it learns that every
// sender is gone (asio's close() discards the buffer), and a sender must learn that the
// receiver is gone.

enum class TrySendResult { Sent, Full, Closed };

namespace detail {
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::deque<T> buffer;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  bool closed = false;  // no new values accepted
  Notifier items;
  Notifier space;
};
}  // namespace detail

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;

// A channel that holds at most `capacity` (at least 1) values; `send` waits for room.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_bounded_channel(std::size_t capacity);
// A channel without a limit; `send` and `try_send` never wait for room.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_unbounded_channel();

// A sending handle; copies are further senders. When the last one is dropped the receiver
// gets the values still buffered and then the end of the channel.
template <class T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : state_(other.state_) { add_sender(); }
  ChannelSender(ChannelSender&& other) noexcept = default;
  ChannelSender& operator=(const ChannelSender& other) {
    if (this != &other) {
      release();
      state_ = other.state_;
      add_sender();
    }
    return *this;
  }
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ChannelSender() { release(); }

  // Sends a value, waiting while the channel is full. Returns false, dropping the value, when
  // the receiver is gone or has closed the channel.
  asio::awaitable<bool> send(T value) {
    const auto state = state_;
    for (;;) {
      std::optional<Notifier::Registration> registration;
      {
        std::lock_guard lock(state->mutex);
        if (!state->receiver_alive || state->closed) co_return false;
        if (state->buffer.size() < state->capacity) {
          state->buffer.push_back(std::move(value));
          break;
        }
        registration.emplace(state->space.register_waiter());
      }
      co_await registration->wait();
    }
    state->items.notify_waiters();
    co_return true;
  }

  // Sends a value only when there is room now.
  TrySendResult try_send(T value) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive || state_->closed) return TrySendResult::Closed;
      if (state_->buffer.size() >= state_->capacity) return TrySendResult::Full;
      state_->buffer.push_back(std::move(value));
    }
    state_->items.notify_waiters();
    return TrySendResult::Sent;
  }

  // Whether the receiver is gone or has closed the channel.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive || state_->closed;
  }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_bounded_channel<T>(std::size_t);
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_unbounded_channel<T>();
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}

  void add_sender() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->items.notify_waiters();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving handle; move-only. Dropping it discards buffered values and makes every send
// fail.
template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ChannelReceiver() { release(); }

  // The next value, or nothing once every sender is gone (or the channel was closed) and the
  // buffer is empty.
  asio::awaitable<std::optional<T>> receive() {
    const auto state = state_;
    for (;;) {
      std::optional<Notifier::Registration> registration;
      {
        std::lock_guard lock(state->mutex);
        if (!state->buffer.empty()) {
          std::optional<T> value(std::move(state->buffer.front()));
          state->buffer.pop_front();
          state->space.notify_waiters();
          co_return value;
        }
        if (state->senders == 0 || state->closed) co_return std::nullopt;
        registration.emplace(state->items.register_waiter());
      }
      co_await registration->wait();
    }
  }

  // The next value when one is buffered now.
  std::optional<T> try_receive() {
    std::optional<T> value;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->buffer.empty()) return std::nullopt;
      value.emplace(std::move(state_->buffer.front()));
      state_->buffer.pop_front();
    }
    state_->space.notify_waiters();
    return value;
  }

  // Whether a value is buffered or the channel has ended.
  bool is_ready() const {
    std::lock_guard lock(state_->mutex);
    return !state_->buffer.empty() || state_->senders == 0 || state_->closed;
  }

  // Whether every sender is gone (or the channel was closed) and nothing is left to receive.
  bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->buffer.empty() && (state_->senders == 0 || state_->closed);
  }

  // Completes once a value is buffered or the channel has ended, without taking anything: a
  // wait that loses a race consumes no value. Follow it with `try_receive` / `is_finished`.
  asio::awaitable<void> wait_ready() {
    const auto state = state_;
    for (;;) {
      std::optional<Notifier::Registration> registration;
      {
        std::lock_guard lock(state->mutex);
        if (!state->buffer.empty() || state->senders == 0 || state->closed) co_return;
        registration.emplace(state->items.register_waiter());
      }
      co_await registration->wait();
    }
  }

  // Stops accepting values; those already buffered can still be received.
  void close() {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->space.notify_waiters();
  }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_bounded_channel<T>(std::size_t);
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_unbounded_channel<T>();
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->buffer);
    }
    state_->space.notify_waiters();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>(static_cast<std::size_t>(-1));
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

// ---------------------------------------------------------------------------------------------
// Task set: spawned coroutines whose results are collected in the order they finish.

namespace detail {

// The join failure of a task that ended by an exception: cancelled when it was aborted and
// stopped with `operation_aborted`, failed otherwise.
TaskJoinError task_join_error(std::exception_ptr error, bool aborted);

template <class T>
struct TaskEntry {
  explicit TaskEntry(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
  bool aborted = false;  // touched on `strand` only
};

template <class T>
struct TaskSetState {
  std::mutex mutex;
  std::deque<std::expected<T, TaskJoinError>> finished;
  std::list<std::shared_ptr<TaskEntry<T>>> running;
  Notifier done;
};

}  // namespace detail

// Spawns coroutines, each on a strand of its own, and hands out their results as they finish.
// A task that throws gives a `TaskJoinError`; an aborted task gives a cancelled
// `TaskJoinError` unless it finished first. Dropping the set aborts the tasks still running
// (without waiting for them). `T` is void or default-constructible (asio's co_spawn needs it).
template <class T>
class TaskSet {
 public:
  using Result = std::expected<T, TaskJoinError>;

  explicit TaskSet(asio::any_io_executor executor)
      : executor_(std::move(executor)), state_(std::make_shared<detail::TaskSetState<T>>()) {}
  ~TaskSet() { abort_all(); }
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  void spawn(asio::awaitable<T> task) {
    auto entry = std::make_shared<detail::TaskEntry<T>>(asio::make_strand(executor_));
    {
      std::lock_guard lock(state_->mutex);
      state_->running.push_back(entry);
    }
    auto on_done = [state = state_, entry](std::exception_ptr error, auto... value) {
      Result result = make_result(std::move(error), entry->aborted, std::move(value)...);
      {
        std::lock_guard lock(state->mutex);
        state->running.remove(entry);
        state->finished.push_back(std::move(result));
      }
      state->done.notify_waiters();
    };
    asio::co_spawn(entry->strand, std::move(task),
                   asio::bind_cancellation_slot(entry->signal.slot(), std::move(on_done)));
  }

  // The result of the next task to finish, or nothing when no task is left to join.
  asio::awaitable<std::optional<Result>> join_next() {
    const auto state = state_;
    for (;;) {
      std::optional<Notifier::Registration> registration;
      {
        std::lock_guard lock(state->mutex);
        if (!state->finished.empty()) {
          std::optional<Result> result(std::move(state->finished.front()));
          state->finished.pop_front();
          co_return result;
        }
        if (state->running.empty()) co_return std::nullopt;
        registration.emplace(state->done.register_waiter());
      }
      co_await registration->wait();
    }
  }

  // Asks every running task to stop (terminal cancellation at its current or next wait). The
  // tasks stay in the set until they have ended; `join_next` reports them.
  void abort_all() {
    std::list<std::shared_ptr<detail::TaskEntry<T>>> running;
    {
      std::lock_guard lock(state_->mutex);
      running = state_->running;
    }
    for (auto& entry : running) {
      asio::post(entry->strand, [entry] {
        entry->aborted = true;
        entry->signal.emit(asio::cancellation_type::terminal);
      });
    }
  }

  // Tasks running or finished but not joined yet.
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->running.size() + state_->finished.size();
  }
  bool empty() const { return size() == 0; }

 private:
  template <class... V>
  static Result make_result(std::exception_ptr error, bool aborted, V&&... value) {
    if (error) return std::unexpected(detail::task_join_error(error, aborted));
    if constexpr (sizeof...(V) == 0) {
      return Result();
    } else {
      return Result(std::forward<V>(value)...);
    }
  }

  asio::any_io_executor executor_;
  std::shared_ptr<detail::TaskSetState<T>> state_;
};

}  // namespace launcher_core
