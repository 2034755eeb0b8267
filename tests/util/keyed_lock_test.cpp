// KeyedLock: one holder per key, waiters served in arrival order, other keys
// never held up, and a guard that releases on destruction and on move.

#include "util/keyed_lock.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quellith {
namespace {

namespace asio = boost::asio;

// Gives other coroutines a chance to run while the lock is held.
asio::awaitable<void> yield_a_few(int times) {
  for (int i = 0; i < times; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(KeyedLock, serialises_holders_of_one_key_in_arrival_order) {
  asio::io_context io;
  KeyedLock locks;
  std::vector<int> order;
  int inside = 0;
  int most_inside = 0;
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto guard = co_await locks.lock("a@example.com");
          ++inside;
          most_inside = std::max(most_inside, inside);
          order.push_back(i);
          co_await yield_a_few(3);
          --inside;
        },
        asio::detached);
  }
  io.run();
  EXPECT_EQ(most_inside, 1);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(locks.held("a@example.com"));
}

TEST(KeyedLock, different_keys_do_not_wait_for_each_other) {
  asio::io_context io;
  KeyedLock locks;
  bool second_entered_while_first_held = false;
  bool first_released = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await locks.lock("a@example.com");
        co_await yield_a_few(5);
        first_released = true;
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Keys differing only in case are different keys.
        auto guard = co_await locks.lock("A@example.com");
        second_entered_while_first_held = !first_released && locks.held("a@example.com");
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(second_entered_while_first_held);
}

TEST(KeyedLock, guard_releases_when_moved_from_and_reassigned) {
  asio::io_context io;
  KeyedLock locks;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        KeyedLock::Guard outer;
        {
          auto inner = co_await locks.lock("k");
          outer = std::move(inner);
          EXPECT_FALSE(inner.owns());
        }
        EXPECT_TRUE(locks.held("k"));
        outer = co_await locks.lock("other");
        EXPECT_FALSE(locks.held("k"));
        EXPECT_TRUE(locks.held("other"));
      },
      asio::detached);
  io.run();
  EXPECT_FALSE(locks.held("other"));
}

TEST(KeyedLock, keeps_mutual_exclusion_across_threads) {
  asio::thread_pool pool(4);
  KeyedLock locks;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> done{0};
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(
        pool,
        [&, i]() -> asio::awaitable<void> {
          auto guard = co_await locks.lock("key" + std::to_string(i % 3));
          if (i % 3 == 0 && inside.fetch_add(1) != 0) ++overlaps;
          co_await yield_a_few(2);
          if (i % 3 == 0) inside.fetch_sub(1);
          ++done;
        },
        asio::detached);
  }
  pool.join();
  EXPECT_EQ(done.load(), kTasks);
  EXPECT_EQ(overlaps.load(), 0);
  for (const char* key : {"key0", "key1", "key2"}) EXPECT_FALSE(locks.held(key));
}

}  // namespace
}  // namespace quellith
