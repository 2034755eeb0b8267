// The store's creation (with its local fallback), its health ping and the
// printable form of connection strings. Every line printed here is a plain
// line on standard error beginning with "[MongoDB] ", queued for the logger's
// standard-error thread so that no caller (an I/O thread running "/health")
// ever waits on standard error. The user and share operations live in
// mongodb_users.cpp and mongodb_shares.cpp.
#include "db/mongodb_impl.h"

#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "db/client_pool.h"
#include "db/connection_string.h"
#include "util/logging.h"
#include "util/offload.h"
#include "util/utf8.h"

namespace quellith {
namespace {

// A MongoDB server on the local machine at the standard port, nothing else.
constexpr const char* kFallbackUri = "mongodb://localhost:27017";
constexpr std::int32_t kTimeoutMs = 10000;
constexpr std::int32_t kFallbackTimeoutMs = 1000;

void print_line(std::string_view text) {
  std::string line = "[MongoDB] ";
  line += text;
  log::print(line);
}

bool mentions_dns(std::string_view message) {
  const std::string lowered = utf8_to_lower(is_valid_utf8(message) ? std::string(message) : utf8_lossy(message));
  for (const char* word : {"dns", "resolution", "lookup"}) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

constexpr const char* kUsers = "users";
constexpr const char* kShares = "shares";
constexpr const char* kAuditLogs = "audit_logs";

MongoDb open_store(std::shared_ptr<db::ClientPool> pool, const std::string& database_name) {
  db::Database database(std::move(pool), database_name);
  db::Collection users = database.collection(kUsers);
  db::Collection shares = database.collection(kShares);
  return MongoDb(std::move(database), std::move(users), std::move(shares));
}

// Why the local fallback is taken, which decides its timeouts.
enum class Fallback {
  after_parse_failure,   // the configured string did not parse: 1-second timeouts
  after_client_failure,  // it parsed, but no client could be made: the client's defaults
};

asio::awaitable<Result<MongoDb>> fallback(std::shared_ptr<asio::thread_pool> threads, Fallback reason,
                                          std::string database_name) {
  auto uri = db::parse_connection_string(kFallbackUri);
  if (!uri) co_return err("Failed to create fallback client options: " + uri.error());
  if (reason == Fallback::after_parse_failure) db::set_timeouts(uri->get(), kFallbackTimeoutMs);

  auto pool = co_await offload(*threads, [&] { return db::ClientPool::create(threads, uri->get()); });
  if (!pool) co_return err("Failed to create MongoDB client: " + pool.error());
  co_return open_store(std::move(*pool), database_name);
}

}  // namespace

std::string printable_uri(std::string_view uri) {
  const std::size_t last_at = uri.rfind('@');
  if (last_at == std::string_view::npos) return std::string(uri);
  const std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return std::string(uri.substr(last_at + 1));
  const std::size_t userinfo_start = scheme_end + 3;
  if (last_at < userinfo_start) return std::string(uri);
  return std::string(uri.substr(0, userinfo_start)) + std::string(uri.substr(last_at + 1));
}

asio::awaitable<Result<MongoDb>> MongoDb::create(std::string uri, std::string database_name) {
  const std::string printable = printable_uri(uri);
  print_line("Starting connection to: " + printable);

  // The store's threads come first: parsing may look up DNS on them, and the
  // client pool they serve is made on them too.
  db::init_driver();
  std::shared_ptr<asio::thread_pool> threads = db::make_store_threads();

  auto parsed = co_await offload(*threads, [&] { return db::parse_connection_string(uri); });
  if (!parsed) {
    const std::string& message = parsed.error();
    print_line("ERROR: Failed to parse URI: " + message);
    if (mentions_dns(message)) {
      print_line("DNS RESOLUTION ERROR DETECTED!");
      print_line("Cannot resolve hostname in: " + printable);
      print_line("Error: " + message);
    }
    print_line("Will continue in degraded mode (database operations will fail)");
    co_return co_await fallback(std::move(threads), Fallback::after_parse_failure, std::move(database_name));
  }

  print_line("URI parsed successfully");
  db::set_timeouts(parsed->get(), kTimeoutMs);
  print_line("Connecting to server...");
  auto pool = co_await offload(*threads, [&] { return db::ClientPool::create(threads, parsed->get()); });
  if (!pool) {
    print_line("ERROR: Failed to create client: " + pool.error());
    print_line("Will continue in degraded mode");
    co_return co_await fallback(std::move(threads), Fallback::after_client_failure, std::move(database_name));
  }

  print_line("Client created successfully");
  print_line("Client created, selecting database...");
  // Taking the handles sends nothing, so the line may come first.
  print_line("Database selected: " + database_name);
  co_return open_store(std::move(*pool), database_name);
}

db::Collection MongoDb::audit_logs_collection() const { return database_.collection(kAuditLogs); }

asio::awaitable<std::string> MongoDb::check_health() const {
  print_line("Health check: pinging database...");
  BsonDoc ping;
  BSON_APPEND_INT32(ping.get(), "ping", 1);
  auto reply = co_await database_.run_command(std::move(ping));
  if (reply) {
    print_line("Health check: OK");
    co_return std::string("OK");
  }
  print_line("Health check: FAILED - " + reply.error());
  co_return std::string("DEGRADED");
}

}  // namespace quellith
