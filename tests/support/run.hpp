#pragma once
// Runs a coroutine to completion on a test's io_context.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace test_support {

// Spawns `task` on `context` and runs the context until the task has finished; returns its
// result or rethrows its exception. Other work queued on the context (timers, clean-ups) stays
// queued for later runs.
template <class T>
T run_to_completion(boost::asio::io_context& context, boost::asio::awaitable<T> task) {
  std::optional<T> result;
  std::exception_ptr failure;
  bool done = false;
  boost::asio::co_spawn(context, std::move(task), [&](std::exception_ptr error, T value) {
    failure = error;
    if (!error) result.emplace(std::move(value));
    done = true;
  });
  context.restart();
  while (!done && context.run_one() > 0) {
  }
  if (!done) throw std::runtime_error("the task stopped without finishing: nothing left to run");
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace test_support
