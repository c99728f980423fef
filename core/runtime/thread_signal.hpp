#pragma once
// Wakes a coroutine from a plain thread (the process runner's readers and supervisor). A signal
// given while nobody waits is kept for the next wait, and signals given together merge into one,
// so a waiter re-checks its state after every wake-up.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace launcher_core {

class ThreadSignal {
 public:
  explicit ThreadSignal(boost::asio::any_io_executor executor) : channel_(executor, 1) {}

  // Thread-safe; never blocks.
  void notify() { channel_.try_send(boost::system::error_code()); }

  // Completes after the next notify (at once when one is pending). Can be cancelled.
  boost::asio::awaitable<void> wait() {
    co_await channel_.async_receive(boost::asio::use_awaitable);
  }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

}  // namespace launcher_core
