#pragma once
// ClientPool: the one MongoDB client pool of the process together with the
// thread pool on which every store call runs. PooledClient: a client popped
// from it, pushed back when the PooledClient goes away.
//
// The driver blocks, so clients are only ever popped on the store threads.
// The pool holds as many clients as there are store threads, so a store thread
// does not wait for a client to come free, unless the connection string sets a
// smaller maxPoolSize: then the calls beyond it wait, each on its store
// thread, for a client another call pushes back. The last handle on a
// ClientPool must not be dropped on a store thread (its destructor joins them).

#include <mongoc/mongoc.h>

#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <memory>

#include "util/result.h"

namespace quellith::db {

// Number of store threads, and the client pool's size unless the connection
// string sets maxPoolSize itself. A store call holds its thread and its client
// while it waits, and in an outage it waits for the whole server-selection
// timeout, so there are enough of both for that many calls to wait side by
// side, each failing at its own timeout rather than queueing behind the
// others. Idle threads cost no more than their stacks; clients are made only
// as calls need them, and each holds at most one connection per server.
inline constexpr std::size_t kStoreThreads = 256;

// Initialises the driver once per process; safe to call from any thread.
void init_driver();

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

class ClientPool {
 public:
  // Creates the client pool for `uri` (error API version 2) over `threads`.
  // Contacts no server, but may look up a seed list in DNS: call it on the
  // store threads. Failures answer the driver's message unchanged.
  static Result<std::shared_ptr<ClientPool>> create(std::shared_ptr<boost::asio::thread_pool> threads,
                                                    const mongoc_uri_t* uri);

  ClientPool(const ClientPool&) = delete;
  ClientPool& operator=(const ClientPool&) = delete;

  // Blocks until a client is free: only on the store threads.
  PooledClient pop();

  boost::asio::thread_pool& threads() { return *threads_; }

 private:
  struct PoolDeleter {
    void operator()(mongoc_client_pool_t* pool) const { mongoc_client_pool_destroy(pool); }
  };

  ClientPool(std::shared_ptr<boost::asio::thread_pool> threads, mongoc_client_pool_t* pool)
      : threads_(std::move(threads)), pool_(pool) {}

  // Declared first so that it outlives the client pool.
  std::shared_ptr<boost::asio::thread_pool> threads_;
  std::unique_ptr<mongoc_client_pool_t, PoolDeleter> pool_;
};

// A fresh thread pool of kStoreThreads threads for the store.
std::shared_ptr<boost::asio::thread_pool> make_store_threads();

}  // namespace quellith::db
