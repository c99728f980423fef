#include "core/runtime/cancel.hpp"

namespace launcher_core {

void cancel_token_cancel(const CancelToken& token) {
  token.state_->cancelled.store(true, std::memory_order_release);
  token.state_->waiters.notify_waiters();
}

bool cancel_token_is_cancelled(const CancelToken& token) {
  return token.state_->cancelled.load(std::memory_order_acquire);
}

asio::awaitable<void> cancel_token_cancelled(CancelToken token) {
  for (;;) {
    if (cancel_token_is_cancelled(token)) co_return;
    auto registration = token.state_->waiters.register_waiter();
    // Checked again after registering: a cancel between the first check and the registration
    // has already notified, and would otherwise be missed.
    if (cancel_token_is_cancelled(token)) co_return;
    co_await registration.wait();
  }
}

}  // namespace launcher_core
