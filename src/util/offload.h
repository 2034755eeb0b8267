#pragma once
// Runs blocking work (store calls, password hashing) on a thread pool and
// resumes the calling coroutine on its own executor, so that no I/O thread
// ever waits on it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace quellith {

namespace asio = boost::asio;

template <class F>
asio::awaitable<std::invoke_result_t<F&>> offload(asio::thread_pool& pool, F f) {
  using R = std::invoke_result_t<F&>;
  constexpr bool is_void = std::is_void_v<R>;
  std::conditional_t<is_void, bool, std::optional<R>> out{};
  std::exception_ptr failure;

  // The coroutine stays suspended until the handler runs, so the work item may
  // refer to its locals.
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&](auto handler) {
        auto home = asio::get_associated_executor(handler);
        auto guard = asio::make_work_guard(home);
        asio::post(pool, [&, handler = std::move(handler), guard = std::move(guard)]() mutable {
          try {
            if constexpr (is_void) {
              f();
            } else {
              out.emplace(f());
            }
          } catch (...) {
            failure = std::current_exception();
          }
          auto ex = guard.get_executor();
          asio::post(ex, std::move(handler));
        });
      },
      asio::use_awaitable);

  if (failure) std::rethrow_exception(failure);
  if constexpr (!is_void) co_return std::move(*out);
}

}  // namespace quellith
