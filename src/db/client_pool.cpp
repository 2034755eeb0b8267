// The process-wide client pool, its store threads and their hand-off, the
// threads that prepare the store, and the driver's one-time set-up.
#include "db/client_pool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

#include "util/logging.h"

namespace quellith::db {
namespace {

constexpr std::string_view kDriverTarget = "mongoc";
constexpr std::size_t kPreparationThreads = 2;
// Collection handles a store thread keeps (the store uses three).
constexpr std::size_t kCachedCollections = 8;

// The driver's own messages (its default handler would print them to
// standard output and standard error) become debug events of the logger.
void forward_driver_log(mongoc_log_level_t level, const char* domain, const char* message, void*) {
  const log::Level to = level == MONGOC_LOG_LEVEL_TRACE ? log::Level::trace : log::Level::debug;
  if (!log::enabled(kDriverTarget, to)) return;
  std::string text = domain != nullptr ? domain : "";
  text += ": ";
  text += message != nullptr ? message : "";
  log::write(to, kDriverTarget, {}, text);
}

}  // namespace

void init_driver() {
  // mongoc_cleanup() is never called: the driver lives until the process ends.
  static const bool initialised = [] {
    mongoc_log_set_handler(forward_driver_log, nullptr);
    mongoc_init();
    return true;
  }();
  (void)initialised;
}

std::shared_ptr<boost::asio::thread_pool> make_store_threads() {
  // The preparation runs one step at a time.
  return std::make_shared<boost::asio::thread_pool>(kPreparationThreads);
}

Result<std::shared_ptr<ClientPool>> ClientPool::create(std::shared_ptr<boost::asio::thread_pool> threads,
                                                       const mongoc_uri_t* uri) {
  init_driver();
  bson_error_t error{};
  mongoc_client_pool_t* raw = mongoc_client_pool_new_with_error(uri, &error);
  if (raw == nullptr) return err(std::string(error.message));
  std::size_t max_threads = kStoreThreads;
  if (mongoc_uri_has_option(uri, MONGOC_URI_MAXPOOLSIZE)) {
    // The driver takes values below one as one.
    const std::int32_t clients = mongoc_uri_get_option_as_int32(uri, MONGOC_URI_MAXPOOLSIZE, 1);
    max_threads = std::min(max_threads, static_cast<std::size_t>(std::max<std::int32_t>(clients, 1)));
  }
  std::shared_ptr<ClientPool> pool(new ClientPool(std::move(threads), raw, max_threads));
  mongoc_client_pool_set_error_api(raw, MONGOC_ERROR_API_VERSION_2);
  if (!mongoc_uri_has_option(uri, MONGOC_URI_MAXPOOLSIZE)) {
    mongoc_client_pool_max_size(raw, static_cast<uint32_t>(kStoreThreads));
  }
  // One thread from the start; should it fail to start, the first call
  // starts one.
  {
    std::lock_guard lock(pool->mutex_);
    ++pool->starting_;
  }
  pool->start_thread();
  return pool;
}

ClientPool::~ClientPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  std::vector<StoreThread*> idle = std::move(idle_);
  idle_.clear();
  lock.unlock();
  for (StoreThread* thread : idle) wake(*thread);
  // Threads still in a call see `stopping_` when it ends. No call can be
  // waiting here: each holds a handle on the pool.
  for (auto& thread : store_threads_) thread->thread.join();
}

void ClientPool::submit(StoreTask& task) {
  std::unique_lock lock(mutex_);
  if (!idle_.empty()) {
    StoreThread* thread = idle_.back();
    idle_.pop_back();
    thread->task = &task;
    lock.unlock();
    wake(*thread);
    return;
  }
  task.next = nullptr;
  if (waiting_last_ != nullptr) {
    waiting_last_->next = &task;
  } else {
    waiting_first_ = &task;
  }
  waiting_last_ = &task;
  // Every thread is busy: one more, if the limit allows, takes this call.
  if (store_threads_.size() + starting_ >= max_threads_) return;
  ++starting_;
  lock.unlock();
  // When none can be started, a busy thread takes the call when it is done.
  start_thread();
}

void ClientPool::start_thread() {
  auto thread = std::make_unique<StoreThread>();
  StoreThread* self = thread.get();
  bool started = true;
  try {
    thread->thread = std::thread([this, self] { serve(*self); });
  } catch (const std::system_error&) {
    started = false;
  }
  std::lock_guard lock(mutex_);
  --starting_;
  if (started) store_threads_.push_back(std::move(thread));
}

mongoc_client_t* StoreClient::get() {
  if (client_.get() == nullptr) client_ = PooledClient(pool_, mongoc_client_pool_pop(pool_));
  return client_.get();
}

mongoc_collection_t* StoreClient::collection(const std::string& database, const std::string& name) {
  auto hit = std::find_if(collections_.begin(), collections_.end(),
                          [&](const Cached& c) { return c.name == name && c.database == database; });
  if (hit == collections_.end()) {
    if (collections_.size() == kCachedCollections) collections_.erase(collections_.begin());
    collections_.push_back(Cached{database, name, {mongoc_client_get_collection(get(), database.c_str(), name.c_str()), {}}});
    hit = collections_.end() - 1;
  } else if (hit != collections_.end() - 1) {
    std::rotate(hit, hit + 1, collections_.end());
    hit = collections_.end() - 1;
  }
  return hit->handle.get();
}

void ClientPool::sleep_until_woken(StoreThread& thread) {
  while (thread.woken.load(std::memory_order_acquire) == 0) {
    syscall(SYS_futex, &thread.woken, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
  }
  thread.woken.store(0, std::memory_order_relaxed);
}

void ClientPool::wake(StoreThread& thread) {
  thread.woken.store(1, std::memory_order_release);
  syscall(SYS_futex, &thread.woken, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void ClientPool::serve(StoreThread& self) {
  StoreClient client(pool_.get());
  std::unique_lock lock(mutex_);
  for (;;) {
    StoreTask* task = waiting_first_;
    if (task != nullptr) {
      waiting_first_ = task->next;
      if (waiting_first_ == nullptr) waiting_last_ = nullptr;
      lock.unlock();
    } else {
      if (stopping_) return;
      idle_.push_back(&self);
      lock.unlock();
      sleep_until_woken(self);
      task = self.task;
      self.task = nullptr;
      if (task == nullptr) return;
    }
    task->run(*task, client);
    lock.lock();
  }
}

}  // namespace quellith::db
