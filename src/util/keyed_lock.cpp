// KeyedLock: per-key hand-over. Unlocking a key with waiters passes the lock
// straight to the first of them (the key stays held), so no newcomer can slip
// in between and the order of arrival is kept.

#include "util/keyed_lock.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <optional>
#include <utility>

namespace quellith {

namespace asio = boost::asio;

namespace {

// Resumes a waiting coroutine on its own executor, never inside the caller.
void resume(KeyedLock::Waiter waiter) {
  asio::post(waiter.executor, [handler = std::move(waiter.handler)]() mutable { std::move(handler)(); });
}

}  // namespace

KeyedLock::Guard::Guard(Guard&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}

KeyedLock::Guard& KeyedLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    owner_ = std::exchange(other.owner_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

KeyedLock::Guard::~Guard() { unlock(); }

void KeyedLock::Guard::unlock() {
  if (owner_) std::exchange(owner_, nullptr)->unlock(key_);
}

KeyedLock::Shard& KeyedLock::shard_of(const std::string& key) {
  return shards_[std::hash<std::string>{}(key) % kShards];
}

const KeyedLock::Shard& KeyedLock::shard_of(const std::string& key) const {
  return shards_[std::hash<std::string>{}(key) % kShards];
}

bool KeyedLock::held(const std::string& key) const {
  const Shard& shard = shard_of(key);
  std::lock_guard lock(shard.mutex);
  return shard.held.contains(key);
}

asio::awaitable<KeyedLock::Guard> KeyedLock::lock(std::string key) {
  Shard& shard = shard_of(key);
  {
    std::unique_lock lock(shard.mutex);
    if (shard.held.try_emplace(key).second) co_return Guard(this, std::move(key));
  }
  // Held by someone else: queue up. The mutex is taken again inside the
  // initiation, so an unlock between the two sections either finds this waiter
  // queued or has already erased the key, which the initiation then takes.
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&](auto handler) {
        // Tracked, so that the waiter's context keeps running while it waits.
        asio::any_io_executor executor =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        std::optional<Waiter> resume_now;
        {
          std::lock_guard lock(shard.mutex);
          auto [entry, inserted] = shard.held.try_emplace(key);
          if (inserted) {
            resume_now.emplace(Waiter{executor, std::move(handler)});
          } else {
            entry->second.push_back(Waiter{executor, std::move(handler)});
          }
        }
        if (resume_now) {
          resume(std::move(*resume_now));
        }
      },
      asio::use_awaitable);
  co_return Guard(this, std::move(key));
}

void KeyedLock::unlock(const std::string& key) {
  Shard& shard = shard_of(key);
  std::optional<Waiter> next;
  {
    std::lock_guard lock(shard.mutex);
    auto entry = shard.held.find(key);
    if (entry == shard.held.end()) return;
    if (entry->second.empty()) {
      shard.held.erase(entry);
      return;
    }
    next.emplace(std::move(entry->second.front()));
    entry->second.pop_front();
  }
  // The key stays held: ownership passes to the resumed waiter.
  resume(std::move(*next));
}

}  // namespace quellith
