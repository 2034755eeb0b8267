#pragma once
// KeyedLock: an asynchronous lock per key (a text), for work that must not
// overlap for one key while different keys run freely. Waiting suspends the
// coroutine, never a thread; waiters of one key get the lock in arrival order.
// Keys are spread over shards, each with its own short-held mutex guarding the
// set of held keys and their queues; a key with no holder takes no memory.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quellith {

class KeyedLock {
 public:
  // Holds the lock of one key until destroyed (or moved from).
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

    bool owns() const { return owner_ != nullptr; }
    // Releases the key early; the guard then holds nothing.
    void unlock();

   private:
    friend class KeyedLock;
    Guard(KeyedLock* owner, std::string key) : owner_(owner), key_(std::move(key)) {}

    KeyedLock* owner_ = nullptr;
    std::string key_;
  };

  KeyedLock() = default;
  KeyedLock(const KeyedLock&) = delete;
  KeyedLock& operator=(const KeyedLock&) = delete;

  // Waits until no one holds `key`, then holds it. The lock must outlive
  // every guard and every waiter.
  boost::asio::awaitable<Guard> lock(std::string key);

  // Whether someone holds `key` now (for tests and diagnostics).
  bool held(const std::string& key) const;

  // A suspended coroutine and the executor it resumes on.
  struct Waiter {
    boost::asio::any_io_executor executor;
    boost::asio::any_completion_handler<void()> handler;
  };

 private:
  struct Shard {
    mutable std::mutex mutex;
    // A key present is held; its queue holds the coroutines waiting for it.
    std::unordered_map<std::string, std::deque<Waiter>> held;
  };
  static constexpr std::size_t kShards = 16;

  Shard& shard_of(const std::string& key);
  const Shard& shard_of(const std::string& key) const;
  void unlock(const std::string& key);

  std::array<Shard, kShards> shards_;
};

}  // namespace quellith
