// KeyedLock: one holder per key, waiters served in arrival order, other keys
// never held up, a guard that releases on destruction, on move and when told,
// and a waiter resumed on its own context.

#include "util/keyed_lock.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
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
  // Each post puts the coroutine behind the work already queued on its executor, so that work gets
  // a turn in every round.
  for (int i = 0; i < times; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(KeyedLock, serialises_holders_of_one_key_in_arrival_order) {
  asio::io_context io;
  KeyedLock locks;
  std::vector<int> order;
  int inside = 0;
  int most_inside = 0;
  for (int i = 0; i < 5; ++i) {
    // `i` is captured by value because the bodies run only inside io.run(), after the loop has
    // ended. One thread runs them all, so plain ints are enough for the counters.
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto guard = co_await locks.lock("a@example.com");
          ++inside;
          most_inside = std::max(most_inside, inside);
          order.push_back(i);
          // Yielding while holding the key lets the other four reach lock() and queue. The guard
          // lives until the body ends, so `inside` drops before the next holder enters.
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
        // True only if this coroutine got in during the other's five yields; had it been made to
        // wait, `first_released` would already be set.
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
          // The move hands over ownership, so the end of the block destroys an empty guard and "k"
          // stays held.
          outer = std::move(inner);
          EXPECT_FALSE(inner.owns());
        }
        EXPECT_TRUE(locks.held("k"));
        // The right-hand side runs first: "other" is taken while "k" is still held, and the
        // assignment then releases "k".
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
          // Only key0 is counted, since holders of different keys may overlap freely. fetch_add
          // returns the value before the addition, so anything but 0 means another holder was
          // inside.
          if (i % 3 == 0 && inside.fetch_add(1) != 0) ++overlaps;
          co_await yield_a_few(2);
          if (i % 3 == 0) inside.fetch_sub(1);
          ++done;
        },
        asio::detached);
  }
  pool.join();
  // Shows that no waiter was lost: all 200 tasks, 67 of them on key0, got their key and finished.
  EXPECT_EQ(done.load(), kTasks);
  EXPECT_EQ(overlaps.load(), 0);
  for (const char* key : {"key0", "key1", "key2"}) EXPECT_FALSE(locks.held(key));
}

TEST(KeyedLock, unlock_hands_the_key_to_the_next_waiter_at_once) {
  asio::io_context io;
  KeyedLock locks;
  std::vector<std::string> steps;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await locks.lock("k");
        co_await yield_a_few(2);
        // The step below is recorded without suspending in between, so the expected order also
        // shows that unlock() does not run the waiter inline. The five yields then keep this
        // coroutine alive, so the waiter must get in through unlock() and not through the guard's
        // destruction.
        guard.unlock();
        EXPECT_FALSE(guard.owns());
        steps.push_back("first released");
        co_await yield_a_few(5);
        steps.push_back("first done");
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await locks.lock("k");
        steps.push_back("second entered");
      },
      asio::detached);
  io.run();
  EXPECT_EQ(steps, (std::vector<std::string>{"first released", "second entered", "first done"}));
  EXPECT_FALSE(locks.held("k"));
}

TEST(KeyedLock, resumes_a_waiter_on_its_own_context_which_keeps_running_meanwhile) {
  asio::io_context holder_io;
  asio::io_context waiter_io;
  KeyedLock locks;
  // With the latest possible expiry the timer ends only through cancel(), which makes it a gate
  // the test opens by hand.
  asio::steady_timer gate(holder_io, asio::steady_timer::time_point::max());
  std::atomic<bool> entered{false};

  asio::co_spawn(
      holder_io,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await locks.lock("k");
        // as_tuple delivers the cancellation as an error code; without it the wait would throw.
        co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
      },
      asio::detached);
  while (!locks.held("k")) holder_io.run_one();

  asio::co_spawn(
      waiter_io,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await locks.lock("k");
        entered = true;
      },
      asio::detached);
  // The waiter queues and suspends; then it is the context's only work, and
  // it must not let run() end (a context out of work stops).
  waiter_io.poll();
  // poll() would have marked the context stopped if it had found no outstanding work, so this
  // shows that a queued waiter counts as work.
  EXPECT_FALSE(waiter_io.stopped());
  std::thread waiter([&] { waiter_io.run(); });

  // No thread is running `holder_io` now, so the cancelled wait completes only in the run() below.
  // The key is then released on this thread while the waiter resumes on the other.
  gate.cancel();
  holder_io.run();
  waiter.join();
  EXPECT_TRUE(entered.load());
}

}  // namespace
}  // namespace quellith
