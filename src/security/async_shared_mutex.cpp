// AsyncSharedMutex: state under a short-held std::mutex and a queue of
// suspended coroutines. A release hands the lock straight to the waiters it
// wakes (their entry is counted before they resume), so no newcomer can slip
// in between and arrival order is kept.

#include "security/async_shared_mutex.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace quellith {

namespace asio = boost::asio;

AsyncSharedMutex::Guard::Guard(Guard&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), exclusive_(other.exclusive_) {}

AsyncSharedMutex::Guard& AsyncSharedMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    owner_ = std::exchange(other.owner_, nullptr);
    exclusive_ = other.exclusive_;
  }
  return *this;
}

void AsyncSharedMutex::Guard::unlock() {
  if (owner_) std::exchange(owner_, nullptr)->release(exclusive_);
}

asio::awaitable<AsyncSharedMutex::Guard> AsyncSharedMutex::lock_shared() { return acquire(false); }

asio::awaitable<AsyncSharedMutex::Guard> AsyncSharedMutex::lock() { return acquire(true); }

std::size_t AsyncSharedMutex::readers() const {
  std::lock_guard lock(mutex_);
  return readers_;
}

bool AsyncSharedMutex::writer() const {
  std::lock_guard lock(mutex_);
  return writer_;
}

std::size_t AsyncSharedMutex::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool AsyncSharedMutex::can_enter_locked(bool exclusive) const {
  if (writer_ || !queue_.empty()) return false;
  return !exclusive || readers_ == 0;
}

void AsyncSharedMutex::enter_locked(bool exclusive) {
  if (exclusive) {
    writer_ = true;
  } else {
    ++readers_;
  }
}

namespace {

template <class Waiter>
void resume(Waiter waiter) {
  // Never inside the releasing call: the waiter runs on its own executor.
  asio::post(waiter.executor, [handler = std::move(waiter.handler)]() mutable { std::move(handler)(); });
}

}  // namespace

asio::awaitable<AsyncSharedMutex::Guard> AsyncSharedMutex::acquire(bool exclusive) {
  {
    std::lock_guard lock(mutex_);
    if (can_enter_locked(exclusive)) {
      enter_locked(exclusive);
      co_return Guard(this, exclusive);
    }
  }
  // The state is looked at again inside the initiation: a release between
  // the two sections either finds this waiter queued or has left the lock
  // free for it to take.
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this, exclusive](auto handler) {
        asio::any_io_executor executor =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        std::optional<Waiter> now;
        {
          std::lock_guard lock(mutex_);
          if (can_enter_locked(exclusive)) {
            enter_locked(exclusive);
            now.emplace(Waiter{exclusive, std::move(executor), std::move(handler)});
          } else {
            queue_.push_back(Waiter{exclusive, std::move(executor), std::move(handler)});
          }
        }
        if (now) resume(std::move(*now));
      },
      asio::use_awaitable);
  co_return Guard(this, exclusive);
}

void AsyncSharedMutex::release(bool exclusive) {
  std::vector<Waiter> wake;
  {
    std::lock_guard lock(mutex_);
    if (exclusive) {
      writer_ = false;
    } else {
      --readers_;
    }
    while (!queue_.empty() && !writer_) {
      Waiter& next = queue_.front();
      if (next.exclusive) {
        if (readers_ != 0) break;
        writer_ = true;
      } else {
        ++readers_;
      }
      wake.push_back(std::move(next));
      queue_.pop_front();
    }
  }
  for (Waiter& waiter : wake) resume(std::move(waiter));
}

}  // namespace quellith
