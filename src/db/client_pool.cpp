// The process-wide client pool and the store's thread pool, and the driver's
// one-time set-up.
#include "db/client_pool.h"

#include <string>

#include "util/logging.h"

namespace quellith::db {
namespace {

constexpr std::string_view kDriverTarget = "mongoc";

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
  return std::make_shared<boost::asio::thread_pool>(kStoreThreads);
}

Result<std::shared_ptr<ClientPool>> ClientPool::create(std::shared_ptr<boost::asio::thread_pool> threads,
                                                       const mongoc_uri_t* uri) {
  init_driver();
  bson_error_t error{};
  mongoc_client_pool_t* raw = mongoc_client_pool_new_with_error(uri, &error);
  if (raw == nullptr) return err(std::string(error.message));
  std::shared_ptr<ClientPool> pool(new ClientPool(std::move(threads), raw));
  mongoc_client_pool_set_error_api(raw, MONGOC_ERROR_API_VERSION_2);
  if (!mongoc_uri_has_option(uri, MONGOC_URI_MAXPOOLSIZE)) {
    mongoc_client_pool_max_size(raw, static_cast<uint32_t>(kStoreThreads));
  }
  return pool;
}

PooledClient ClientPool::pop() {
  return PooledClient(pool_.get(), mongoc_client_pool_pop(pool_.get()));
}

}  // namespace quellith::db
