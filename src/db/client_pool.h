#pragma once
// ClientPool: the one MongoDB client pool of the process together with the
// store threads on which every store call runs. StoreClient: what a call runs
// with there, the store thread's own client and its collection handles.
//
// The driver blocks, so clients are only ever used on the store threads. Each
// store thread pops one client when it starts and keeps it, and there are
// never more store threads than pooled clients, so no store thread ever waits
// for a client to come free. The last handle on a ClientPool must not be
// dropped on a store thread (its destructor joins them).
//
// Hand-off: a call goes to the store thread that went idle last (its stack,
// its client's buffers and its core's caches are the warmest), woken on a
// futex of its own; a thread that finishes a call takes the next waiting
// one before it sleeps. Threads are started only when every thread is busy
// (calls that block, as in an outage), up to the limit below.

#include <mongoc/mongoc.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "util/offload.h"
#include "util/result.h"

namespace quellith::db {

// Most store threads, and the client pool's size unless the connection string
// sets maxPoolSize itself (then the smaller of the two bounds the threads). A
// store call holds its thread and its client while it waits, and in an outage
// it waits for the whole server-selection timeout, so there are enough of both
// for that many calls to wait side by side, each failing at its own timeout
// rather than queueing behind the others. Threads are made only as calls need
// them; each client holds at most one connection per server.
inline constexpr std::size_t kStoreThreads = 256;

// Initialises the driver once per process; safe to call from any thread.
void init_driver();

// A client popped from a pool, pushed back when the PooledClient goes away.
class PooledClient {
 public:
  PooledClient(mongoc_client_pool_t* pool, mongoc_client_t* client) : pool_(pool), client_(client) {}
  ~PooledClient() { reset(); }

  PooledClient(PooledClient&& other) noexcept : pool_(other.pool_), client_(other.client_) {
    other.client_ = nullptr;
  }
  PooledClient& operator=(PooledClient&& other) noexcept {
    if (this != &other) {
      reset();
      pool_ = other.pool_;
      client_ = other.client_;
      other.client_ = nullptr;
    }
    return *this;
  }
  PooledClient(const PooledClient&) = delete;
  PooledClient& operator=(const PooledClient&) = delete;

  mongoc_client_t* get() const { return client_; }

 private:
  void reset() noexcept {
    if (client_ != nullptr) mongoc_client_pool_push(pool_, client_);
    client_ = nullptr;
  }

  mongoc_client_pool_t* pool_;
  mongoc_client_t* client_;
};

// A store thread's client, popped at its first call and kept, and the handles
// on the collections its calls used (the most recent few); lives on that
// thread only.
class StoreClient {
 public:
  explicit StoreClient(mongoc_client_pool_t* pool) : pool_(pool) {}
  StoreClient(const StoreClient&) = delete;
  StoreClient& operator=(const StoreClient&) = delete;

  mongoc_client_t* get();
  // A handle on `database`.`name`, valid until this client's next call.
  mongoc_collection_t* collection(const std::string& database, const std::string& name);

 private:
  struct CollectionDeleter {
    void operator()(mongoc_collection_t* c) const { mongoc_collection_destroy(c); }
  };
  struct Cached {
    std::string database;
    std::string name;
    std::unique_ptr<mongoc_collection_t, CollectionDeleter> handle;
  };

  mongoc_client_pool_t* pool_;
  // Declared first: collections go before their client.
  PooledClient client_{nullptr, nullptr};
  std::vector<Cached> collections_;  // the most recently used last
};

// A store call waiting for or running on a store thread: `run` is called once,
// there, with that thread's client.
struct StoreTask {
  void (*run)(StoreTask& self, StoreClient& client) = nullptr;
  StoreTask* next = nullptr;
};

class ClientPool {
 public:
  // Creates the client pool for `uri` (error API version 2). `threads` serve
  // the store's preparation (parsing, this call) and are kept alive with it.
  // Contacts no server, but may look up a seed list in DNS: call it on those
  // threads. Failures answer the driver's message unchanged.
  static Result<std::shared_ptr<ClientPool>> create(std::shared_ptr<boost::asio::thread_pool> threads,
                                                    const mongoc_uri_t* uri);

  ClientPool(const ClientPool&) = delete;
  ClientPool& operator=(const ClientPool&) = delete;
  ~ClientPool();

  // Runs `f(StoreClient&)` on a store thread and resumes the caller on its own
  // executor with what `f` answered (or rethrows what it threw).
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&, StoreClient&>> run(F f);

 private:
  struct PoolDeleter {
    void operator()(mongoc_client_pool_t* pool) const { mongoc_client_pool_destroy(pool); }
  };
  struct StoreThread {
    // Set (with `task` or `stop`) by whoever takes the thread off `idle_`;
    // the thread sleeps on it in the kernel, with no spinning or yielding.
    std::atomic<std::uint32_t> woken{0};
    StoreTask* task = nullptr;
    std::thread thread;
  };

  ClientPool(std::shared_ptr<boost::asio::thread_pool> threads, mongoc_client_pool_t* pool, std::size_t max_threads)
      : threads_(std::move(threads)), pool_(pool), max_threads_(max_threads) {}

  // Hands `task` to a store thread; takes the lock only for a few stores.
  void submit(StoreTask& task);
  // Starts the store thread reserved in `starting_` (none, should that fail).
  void start_thread();
  // A store thread's life: calls until the pool goes away.
  void serve(StoreThread& self);
  // Sleeps until `wake` has been called on `thread`, then clears the mark.
  static void sleep_until_woken(StoreThread& thread);
  static void wake(StoreThread& thread);

  // Declared first so that it outlives the client pool.
  std::shared_ptr<boost::asio::thread_pool> threads_;
  std::unique_ptr<mongoc_client_pool_t, PoolDeleter> pool_;
  const std::size_t max_threads_;

  std::mutex mutex_;  // guards what follows; never held across a driver call
  std::vector<std::unique_ptr<StoreThread>> store_threads_;
  std::size_t starting_ = 0;          // threads reserved, not yet in store_threads_
  std::vector<StoreThread*> idle_;    // the last to go idle at the back
  StoreTask* waiting_first_ = nullptr;  // calls no thread has taken, oldest first
  StoreTask* waiting_last_ = nullptr;
  bool stopping_ = false;
};

// The threads that prepare the store (connection-string parsing, seed-list
// look-up, the client pool's creation); store calls run on the pool's own.
std::shared_ptr<boost::asio::thread_pool> make_store_threads();

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&, StoreClient&>> ClientPool::run(F f) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F&, StoreClient&>;
  using Handler = typename asio::async_result<asio::use_awaitable_t<>, void()>::handler_type;

  // Lives in this coroutine's frame, which stays suspended until the handler
  // is posted back: the store thread touches nothing of it after that.
  struct Call : StoreTask {
    F* work = nullptr;
    Outcome<R> outcome;
    std::optional<asio::executor_work_guard<asio::any_io_executor>> guard;
    std::optional<Handler> handler;
  } call;
  call.work = &f;
  call.run = [](StoreTask& task, StoreClient& client) {
    Call& self = static_cast<Call&>(task);
    self.outcome.capture(*self.work, client);
    asio::any_io_executor home = self.guard->get_executor();
    asio::post(home, std::move(*self.handler));
  };

  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&](auto handler) {
        static_assert(std::is_same_v<decltype(handler), Handler>);
        call.guard.emplace(asio::get_associated_executor(handler));
        call.handler.emplace(std::move(handler));
        submit(call);
      },
      asio::use_awaitable);

  co_return call.outcome.take();
}

}  // namespace quellith::db
