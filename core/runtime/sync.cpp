#include "core/runtime/sync.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <typeinfo>

namespace launcher_core {

// One registered waiter. While a wait is in progress it parks on `timer`; a notification
// cancels the timer. The timer lives on the waiting coroutine's executor, so the pending wait
// belongs to that executor's context and goes away with it.
struct Notifier::Node {
  bool linked = true;
  bool notified = false;
  std::optional<asio::steady_timer> timer;
  std::list<Node*>::iterator position;
};

struct Notifier::State {
  mutable std::mutex mutex;
  std::list<Node*> waiters;
};

Notifier::Notifier() : state_(std::make_shared<State>()) {}

Notifier::Registration Notifier::register_waiter() { return Registration(state_); }

void Notifier::notify_waiters() {
  std::lock_guard lock(state_->mutex);
  for (Node* node : state_->waiters) {
    node->linked = false;
    node->notified = true;
    if (node->timer) node->timer->cancel();
  }
  state_->waiters.clear();
}

std::size_t Notifier::waiter_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

Notifier::Registration::Registration(std::shared_ptr<State> state)
    : state_(std::move(state)), node_(std::make_unique<Node>()) {
  std::lock_guard lock(state_->mutex);
  node_->position = state_->waiters.insert(state_->waiters.end(), node_.get());
}

Notifier::Registration::Registration(Registration&&) noexcept = default;

Notifier::Registration::~Registration() {
  if (!node_) return;  // moved from
  std::lock_guard lock(state_->mutex);
  if (node_->linked) state_->waiters.erase(node_->position);
  node_->linked = false;
  // The timer is destroyed after the lock is released, when no notification can reach it.
}

bool Notifier::Registration::is_notified() const {
  std::lock_guard lock(state_->mutex);
  return node_->notified;
}

asio::awaitable<void> Notifier::Registration::wait() {
  const auto token = asio::as_tuple(asio::use_awaitable);
  // The timer is created and its wait started under the notifier's lock, so a notification
  // either comes before (the timer is then already expired) or cancels the started wait.
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [this](auto handler) {
        std::lock_guard lock(state_->mutex);
        if (!node_->timer) {
          node_->timer.emplace(asio::get_associated_executor(handler),
                               asio::steady_timer::time_point::max());
        }
        if (node_->notified) node_->timer->expires_after(std::chrono::seconds(0));
        node_->timer->async_wait(std::move(handler));
      },
      token);
  std::lock_guard lock(state_->mutex);
  if (node_->notified) co_return;
  // Woken without a notification: the wait itself was cancelled.
  throw boost::system::system_error(asio::error::operation_aborted);
}

namespace detail {

TaskJoinError task_join_error(std::exception_ptr error, bool aborted) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    if (aborted && e.code() == asio::error::operation_aborted) return TaskJoinError::cancelled();
    return TaskJoinError::failed(e.what());
  } catch (const std::exception& e) {
    return TaskJoinError::failed(e.what());
  } catch (...) {
    return TaskJoinError::failed("unknown exception");
  }
}

}  // namespace detail

}  // namespace launcher_core
