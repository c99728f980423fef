#pragma once
// Futures on the UI thread that wait for tasks of the async runtime.
//
// A `UiFlow` is a coroutine that runs on the UI thread (the thread of the Qt event loop). It is
// started by a `UiTaskHost`, which owns it until it ends. It waits only for `JoinHandle`s: the
// results of tasks spawned on the runtime with `spawn_task`, handed back to the UI thread through
// the host's mailbox. The flow resumes there, between the event loop's other events, so it never
// runs at the same time as a window handler or another flow.
//
// When the host goes (it is a child of the window, so it goes with the window), the flows that
// still wait are destroyed without being resumed, and results that arrive afterwards are dropped.
// A task that throws, or that the runtime drops before it ends (its shutdown), is a join failure.
#include <QObject>
#include <boost/asio/awaitable.hpp>
#include <coroutine>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/runtime/runtime.hpp"

namespace desktop {

// Delivers work to the UI thread: to the host's thread while the host lives, nowhere after it
// closed. Callable from any thread.
class UiMailbox {
 public:
  explicit UiMailbox(QObject* target) : target_(target) {}

  // Queues `fn` to run on the target's thread; drops it when the mailbox is closed (a queued `fn`
  // whose target is destroyed before it runs is dropped too).
  void post(std::function<void()> fn);
  void close();

 private:
  std::mutex mutex_;
  QObject* target_;
};

class UiTaskHost;
class UiFlow;

namespace detail {

struct UiFlowPromise;

// The end of a flow: the host forgets it and its frame is destroyed.
struct UiFlowEnd {
  bool await_ready() noexcept { return false; }
  void await_suspend(std::coroutine_handle<UiFlowPromise> handle) noexcept;
  void await_resume() noexcept {}
};

struct UiFlowPromise {
  UiTaskHost* host = nullptr;

  UiFlow get_return_object();
  std::suspend_always initial_suspend() noexcept { return {}; }
  UiFlowEnd final_suspend() noexcept { return {}; }
  void return_void() {}
  // Nothing may escape a flow into the event loop: the program ends as a panic.
  void unhandled_exception() { std::terminate(); }
};

}  // namespace detail

// A coroutine on the UI thread, owned by the host that started it.
class UiFlow {
 public:
  using promise_type = detail::UiFlowPromise;

  UiFlow(UiFlow&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  UiFlow& operator=(UiFlow&&) = delete;
  ~UiFlow() {
    if (handle_) handle_.destroy();  // never started
  }

 private:
  friend struct detail::UiFlowPromise;
  friend class UiTaskHost;
  explicit UiFlow(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

inline UiFlow detail::UiFlowPromise::get_return_object() {
  return UiFlow(std::coroutine_handle<UiFlowPromise>::from_promise(*this));
}

// Owns the flows of the UI thread. Create it on the UI thread, as a child of the window.
class UiTaskHost final : public QObject {
 public:
  explicit UiTaskHost(QObject* parent);
  ~UiTaskHost() override;

  // Runs the flow until its first wait; the host keeps it until it ends.
  void start(UiFlow flow);
  const std::shared_ptr<UiMailbox>& mailbox() const { return mailbox_; }
  std::size_t running() const { return flows_.size(); }

 private:
  friend struct detail::UiFlowEnd;
  std::shared_ptr<UiMailbox> mailbox_;
  std::unordered_set<void*> flows_;
};

// The runtime task ended without a result: it threw, or it was dropped before it ended.
struct JoinFailure {
  bool operator==(const JoinFailure&) const = default;
};

template <class T>
using Joined = std::expected<T, JoinFailure>;

namespace detail {

template <class T>
struct JoinState {
  std::optional<Joined<T>> result;
  std::coroutine_handle<> waiter;
};

// The completion of a spawned task: hands the outcome to the UI thread exactly once; a
// completion that the runtime destroys without calling it reports the join failure.
template <class T>
class Delivery {
 public:
  Delivery(std::shared_ptr<UiMailbox> mailbox, std::shared_ptr<JoinState<T>> state)
      : mailbox_(std::move(mailbox)), state_(std::move(state)) {}
  Delivery(Delivery&& other) noexcept
      : mailbox_(std::move(other.mailbox_)),
        state_(std::move(other.state_)),
        sent_(std::exchange(other.sent_, true)) {}
  Delivery& operator=(Delivery&&) = delete;
  ~Delivery() {
    if (!sent_) send(std::unexpected(JoinFailure{}));
  }

  void operator()(std::exception_ptr error, T value) {
    if (error) {
      send(std::unexpected(JoinFailure{}));
    } else {
      send(Joined<T>(std::move(value)));
    }
  }

 private:
  void send(Joined<T> outcome) {
    sent_ = true;
    mailbox_->post([state = state_, outcome = std::move(outcome)]() mutable {
      state->result.emplace(std::move(outcome));
      if (auto waiter = std::exchange(state->waiter, {})) waiter.resume();
    });
  }

  std::shared_ptr<UiMailbox> mailbox_;
  std::shared_ptr<JoinState<T>> state_;
  bool sent_ = false;
};

}  // namespace detail

// The handle of a spawned task, awaited by one flow: `co_await std::move(handle)` gives the
// task's value or the join failure. Dropping it drops the outcome (the task still runs to its end).
template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> state) : state_(std::move(state)) {}
  JoinHandle(JoinHandle&& other) noexcept : state_(std::move(other.state_)) {}
  JoinHandle& operator=(JoinHandle&&) = delete;
  ~JoinHandle() {
    if (state_) state_->waiter = {};  // a destroyed flow is never resumed
  }

  bool await_ready() const noexcept { return state_->result.has_value(); }
  void await_suspend(std::coroutine_handle<> waiter) noexcept { state_->waiter = waiter; }
  Joined<T> await_resume() { return std::move(*state_->result); }

 private:
  std::shared_ptr<detail::JoinState<T>> state_;
};

// Spawns `task` on the runtime; its outcome comes back to the UI thread through `mailbox`.
template <class T>
JoinHandle<T> spawn_task(launcher_core::Runtime& runtime, const std::shared_ptr<UiMailbox>& mailbox,
                         boost::asio::awaitable<T> task) {
  auto state = std::make_shared<detail::JoinState<T>>();
  runtime.spawn(std::move(task), detail::Delivery<T>(mailbox, state));
  return JoinHandle<T>(state);
}

}  // namespace desktop
