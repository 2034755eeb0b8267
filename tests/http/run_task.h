#pragma once
// Runs a coroutine to completion on an io_context of its own, for tests of
// the request road and its inputs.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace quellith::test {

template <class T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> result;
  std::exception_ptr failure;
  auto store = [](boost::asio::awaitable<T> inner, std::optional<T>* out) -> boost::asio::awaitable<void> {
    out->emplace(co_await std::move(inner));
  };
  boost::asio::co_spawn(io, store(std::move(task), &result), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace quellith::test
