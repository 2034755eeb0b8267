// AsyncSharedMutex: exclusion under many coroutines on many threads, shared
// holders entering together, and service in arrival order (a reader that
// arrives while a writer waits queues behind it).
#include "security/async_shared_mutex.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quellith {
namespace {

namespace asio = boost::asio;

// Checks AsyncSharedMutex with many coroutines on four threads that count overlapping holders,
// with a single-threaded script that fixes the order of arrival, and with two contexts that show
// where a waiter resumes. yield_once posts to the coroutine's own executor and waits for that
// post, so other coroutines get a turn while a guard is held or a queue builds up. The coroutines
// refer to locals of the test, which is why the contexts are run to their end before the final
// checks.
asio::awaitable<void> yield_once() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(AsyncSharedMutex, ExclusiveSectionsNeverOverlapOnManyThreads) {
  asio::io_context io(4);
  AsyncSharedMutex mutex;
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<int> max_readers{0};
  std::atomic<int> faults{0};
  std::atomic<int> exclusive_entries{0};

  // The coroutines use the captures through this lambda object, so it has to outlive them; the
  // joins below see to that.
  const auto worker = [&](unsigned seed) -> asio::awaitable<void> {
    std::minstd_rand random(seed);
    for (int i = 0; i < 30; ++i) {
      if (random() % 3 == 0) {
        AsyncSharedMutex::Guard guard = co_await mutex.lock();
        // fetch_add answers the count before the addition, so anything but 0 means another writer
        // is inside.
        if (writers.fetch_add(1) != 0 || readers.load() != 0) ++faults;
        ++exclusive_entries;
        co_await yield_once();
        // Looks again after the suspension, to catch a reader let in meanwhile.
        if (readers.load() != 0) ++faults;
        // Counted down before the guard goes out of scope, otherwise the next holder could see a
        // stale writer and report a false fault.
        writers.fetch_sub(1);
      } else {
        AsyncSharedMutex::Guard guard = co_await mutex.lock_shared();
        const int now = readers.fetch_add(1) + 1;
        if (writers.load() != 0) ++faults;
        int seen = max_readers.load();
        // A failed exchange reloads `seen`. With now = 3 and a maximum just raised to 5, `seen`
        // becomes 5 and the loop ends.
        while (now > seen && !max_readers.compare_exchange_weak(seen, now)) {
        }
        co_await yield_once();
        co_await yield_once();
        if (writers.load() != 0) ++faults;
        readers.fetch_sub(1);
      }
    }
  };
  // Fixed seeds make each worker's choices repeatable. They start at 1 because minstd_rand turns
  // seed 0 into 1, which would give two workers the same sequence.
  for (unsigned n = 0; n < 64; ++n) asio::co_spawn(io, worker(n + 1), asio::detached);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&io] { io.run(); });
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(faults.load(), 0);
  EXPECT_GT(exclusive_entries.load(), 0);
  // Without this, a mutex that admitted readers one at a time would pass too.
  EXPECT_GT(max_readers.load(), 1);
  EXPECT_EQ(mutex.readers(), 0u);
  EXPECT_FALSE(mutex.writer());
  EXPECT_EQ(mutex.waiting(), 0u);
}

TEST(AsyncSharedMutex, ServesWaitersInArrivalOrder) {
  asio::io_context io;
  AsyncSharedMutex mutex;
  std::vector<std::string> events;

  // The name is taken by value because the coroutine outlives the caller's temporary. " out" is
  // recorded while the guard is still held, so it comes before the next holder's " in".
  const auto hold = [&](std::string name, bool exclusive, int yields) -> asio::awaitable<void> {
    AsyncSharedMutex::Guard guard;
    if (exclusive) {
      guard = co_await mutex.lock();
    } else {
      guard = co_await mutex.lock_shared();
    }
    events.push_back(name + " in");
    for (int i = 0; i < yields; ++i) co_await yield_once();
    events.push_back(name + " out");
  };

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        // A second reader enters beside the first without waiting.
        AsyncSharedMutex::Guard first = co_await mutex.lock_shared();
        AsyncSharedMutex::Guard second = co_await mutex.lock_shared();
        EXPECT_EQ(mutex.readers(), 2u);
        // One reader remains, which is enough to keep W1 waiting.
        second.unlock();

        asio::co_spawn(ex, hold("W1", true, 3), asio::detached);
        // Lets the spawned coroutine run up to its place in the queue before the next one is
        // spawned; this fixes the arrival order.
        co_await yield_once();
        asio::co_spawn(ex, hold("R1", false, 2), asio::detached);  // behind the waiting writer
        asio::co_spawn(ex, hold("R2", false, 2), asio::detached);
        co_await yield_once();
        asio::co_spawn(ex, hold("W2", true, 1), asio::detached);
        co_await yield_once();
        asio::co_spawn(ex, hold("R3", false, 1), asio::detached);
        co_await yield_once();
        EXPECT_EQ(mutex.readers(), 1u);
        // W1, R1, R2, W2 and R3: the readers wait although only a reader holds the mutex.
        EXPECT_EQ(mutex.waiting(), 5u);
        events.push_back("first out");
        first.unlock();
      },
      asio::detached);
  io.run();

  EXPECT_EQ(events, (std::vector<std::string>{"first out", "W1 in", "W1 out", "R1 in", "R2 in", "R1 out", "R2 out",
                                              "W2 in", "W2 out", "R3 in", "R3 out"}));
  EXPECT_EQ(mutex.waiting(), 0u);
  EXPECT_EQ(mutex.readers(), 0u);
}

TEST(AsyncSharedMutex, ResumesAWaiterOnItsOwnContext) {
  // A coroutine queued on one context while the holder lives on another is
  // resumed on its own context, which keeps running while it waits.
  asio::io_context holder_io;
  asio::io_context waiter_io;
  AsyncSharedMutex mutex;
  // A timer set to the maximum time point does not expire by itself, so the holder keeps the lock
  // until cancel().
  asio::steady_timer gate(holder_io, asio::steady_timer::time_point::max());
  std::atomic<bool> entered{false};

  asio::co_spawn(
      holder_io,
      [&]() -> asio::awaitable<void> {
        AsyncSharedMutex::Guard guard = co_await mutex.lock();
        // as_tuple hands over the cancellation as a value instead of throwing it, so the coroutine
        // ends normally and its guard releases the lock.
        co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
      },
      asio::detached);
  while (!mutex.writer()) holder_io.run_one();

  asio::co_spawn(
      waiter_io,
      [&]() -> asio::awaitable<void> {
        AsyncSharedMutex::Guard guard = co_await mutex.lock_shared();
        entered = true;
      },
      asio::detached);
  // run() returns when its context has no work left. If a queued waiter did not count as work,
  // this thread could end early and `entered` would stay false.
  std::thread waiter([&] { waiter_io.run(); });
  while (mutex.waiting() == 0) std::this_thread::yield();

  // No thread is running holder_io at this point. The run() below resumes the holder, whose
  // release lets the waiter in.
  gate.cancel();
  holder_io.run();
  waiter.join();
  EXPECT_TRUE(entered.load());
}

}  // namespace
}  // namespace quellith
