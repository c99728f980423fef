#pragma once
// Wakes a coroutine from a plain thread (the process runner's readers and supervisor). A signal
// given while nobody waits is kept for the next wait, and signals given together merge into one,
// so a waiter re-checks its state after every wake-up. One waiter at a time.
//
// A flag under a lock and a timer that never expires by itself: a signal sets the flag and
// cancels the timer's wait. (Asio's buffered channel loses a signal sent after a cancelled
// receive: the cancellation leaves the channel refusing values until the next receive starts.)

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <mutex>

namespace launcher_core {

class ThreadSignal {
 public:
  explicit ThreadSignal(boost::asio::any_io_executor executor)
      : timer_(std::move(executor), boost::asio::steady_timer::time_point::max()) {}

  // Thread-safe; never blocks.
  void notify() {
    std::lock_guard lock(mutex_);
    pending_ = true;
    timer_.cancel();
  }

  // Completes after the next notify (at once when one is pending), taking it. Can be cancelled;
  // a cancelled wait takes nothing, so a signal that comes after it waits for the next wait.
  boost::asio::awaitable<void> wait() {
    const auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    // The wait is started under the lock, so a signal either came before (the wait then
    // completes at once) or cancels the started wait.
    co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [this](auto handler) {
          std::lock_guard lock(mutex_);
          timer_.expires_at(pending_ ? boost::asio::steady_timer::time_point::min()
                                     : boost::asio::steady_timer::time_point::max());
          timer_.async_wait(std::move(handler));
        },
        token);
    std::lock_guard lock(mutex_);
    if (pending_) {
      pending_ = false;
      co_return;
    }
    // Woken without a signal: the wait itself was cancelled.
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }

 private:
  std::mutex mutex_;
  bool pending_ = false;
  boost::asio::steady_timer timer_;
};

}  // namespace launcher_core
