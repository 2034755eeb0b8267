#pragma once
// AsyncSharedMutex: a reader-writer lock for coroutines. Waiting suspends the
// coroutine, never a thread. Waiters are served in arrival order: a reader
// that arrives while a writer waits queues behind it, so writers are not
// starved; when a writer releases, the readers at the head of the queue
// enter together. The lock must outlive every guard and every waiter.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <mutex>

namespace quellith {

class AsyncSharedMutex {
 public:
  // Holds the lock (shared or exclusive) until destroyed, moved from or
  // unlocked.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    bool owns() const { return owner_ != nullptr; }
    void unlock();

   private:
    friend class AsyncSharedMutex;
    Guard(AsyncSharedMutex* owner, bool exclusive) : owner_(owner), exclusive_(exclusive) {}

    AsyncSharedMutex* owner_ = nullptr;
    bool exclusive_ = false;
  };

  AsyncSharedMutex() = default;
  AsyncSharedMutex(const AsyncSharedMutex&) = delete;
  AsyncSharedMutex& operator=(const AsyncSharedMutex&) = delete;

  boost::asio::awaitable<Guard> lock_shared();
  boost::asio::awaitable<Guard> lock();

  // For tests and diagnostics.
  std::size_t readers() const;
  bool writer() const;
  std::size_t waiting() const;

 private:
  struct Waiter {
    bool exclusive;
    boost::asio::any_io_executor executor;  // tracks work while queued
    boost::asio::any_completion_handler<void()> handler;
  };

  boost::asio::awaitable<Guard> acquire(bool exclusive);
  bool can_enter_locked(bool exclusive) const;
  void enter_locked(bool exclusive);
  void release(bool exclusive);

  mutable std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> queue_;
};

}  // namespace quellith
