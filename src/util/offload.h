#pragma once
// Runs blocking work (store calls, password hashing) on a thread pool and
// resumes the calling coroutine on its own executor, so that no I/O thread
// ever waits on it. Outcome holds what such work answered (its value or its
// exception) until the caller resumes.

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

// The value of `f(args...)`, or the exception it threw, made on one thread and
// taken on another once the hand-off between them has synchronised.
template <class R>
class Outcome {
 public:
  template <class F, class... Args>
  void capture(F& f, Args&&... args) noexcept {
    try {
      if constexpr (std::is_void_v<R>) {
        f(std::forward<Args>(args)...);
      } else {
        value_.emplace(f(std::forward<Args>(args)...));
      }
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  R take() {
    if (failure_) std::rethrow_exception(failure_);
    if constexpr (!std::is_void_v<R>) return std::move(*value_);
  }

 private:
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value_{};
  std::exception_ptr failure_;
};

template <class F>
asio::awaitable<std::invoke_result_t<F&>> offload(asio::thread_pool& pool, F f) {
  Outcome<std::invoke_result_t<F&>> outcome;

  // The coroutine stays suspended until the handler runs, so the work item may
  // refer to its locals.
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&](auto handler) {
        auto home = asio::get_associated_executor(handler);
        auto guard = asio::make_work_guard(home);
        asio::post(pool, [&, handler = std::move(handler), guard = std::move(guard)]() mutable {
          outcome.capture(f);
          auto ex = guard.get_executor();
          asio::post(ex, std::move(handler));
        });
      },
      asio::use_awaitable);

  co_return outcome.take();
}

}  // namespace quellith
