#pragma once
// MongoDb: the store, the one layer that sends requests for records. Created
// once at start-up (with its local fallback when the configured connection
// string cannot be used), pinged for health, and offering the user and share
// operations, the permission decision and the token version. Each operation
// sends its request on the collection handle the store holds; copies share the
// one client pool.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/collection.h"
#include "models/object_id.h"
#include "models/share.h"
#include "models/user.h"
#include "util/result.h"

namespace quellith {

// The connection string with its user information removed, for printing.
std::string printable_uri(std::string_view uri);

// A user's stored `token_version` as the authentication layer compares it:
// the integer when the key holds a 32- or 64-bit integer, nothing when the
// key is missing or holds another type.
struct StoredTokenVersion {
  std::optional<std::int64_t> integer;
};

// What `find_token_version` answers.
using FoundTokenVersion = Result<std::optional<StoredTokenVersion>>;

// The caller of an authenticated request as the store read it: the stored
// token version and, when the authentication layer admitted it, the user.
struct CallerRecords {
  FoundTokenVersion token_version;
  std::optional<Result<std::optional<User>>> user;  // absent when not admitted
};

class MongoDb {
 public:
  // Prints its "[MongoDB] " lines to standard error. Blocking parts (parsing,
  // DNS seed-list look-up) run off the calling thread.
  static boost::asio::awaitable<Result<MongoDb>> create(std::string uri, std::string database_name);

  // Pings the database; answers "OK" or "DEGRADED", never an error.
  boost::asio::awaitable<std::string> check_health() const;
  db::Database get_database() const { return database_; }
  // The untyped "users" handle of the account lockout, and the "audit_logs"
  // handle of the audit log.
  db::Collection users_collection() const { return users_collection_; }
  db::Collection audit_logs_collection() const;

  // Users.
  boost::asio::awaitable<Result<std::optional<ObjectId>>> create_user(User user) const;
  boost::asio::awaitable<Result<std::optional<User>>> find_user_by_email(std::string email) const;
  boost::asio::awaitable<Result<std::optional<User>>> find_user_by_id(ObjectId id) const;
  boost::asio::awaitable<Result<void>> update_user(User user) const;
  boost::asio::awaitable<Result<void>> delete_user(ObjectId id) const;
  // The stored token version of the user with that identifier; absent when no
  // user has it.
  boost::asio::awaitable<FoundTokenVersion> find_token_version(ObjectId id) const;
  // `find_token_version`, then, when `admits` accepts its outcome,
  // `find_user_by_id`: the same two requests, in one visit to a store thread.
  // `admits` runs on the store thread.
  boost::asio::awaitable<CallerRecords> find_token_version_then_user(
      ObjectId id, std::function<bool(const FoundTokenVersion&)> admits) const;

  // Shares (identifier texts are parsed first; a bad text sends nothing).
  boost::asio::awaitable<Result<std::optional<ObjectId>>> create_share(Share share) const;
  boost::asio::awaitable<Result<std::optional<Share>>> get_share(std::string id) const;
  boost::asio::awaitable<Result<std::vector<Share>>> list_shares_for_user(std::string user_id) const;
  boost::asio::awaitable<Result<void>> update_share(Share share) const;
  boost::asio::awaitable<Result<void>> delete_share(std::string id) const;
  boost::asio::awaitable<Result<bool>> check_user_permission(std::string user_id, std::string resource_type,
                                                             std::string resource_id,
                                                             std::string permission) const;

  MongoDb(db::Database database, db::Collection users, db::Collection shares)
      : database_(std::move(database)), users_collection_(std::move(users)), shares_collection_(std::move(shares)) {}

 private:
  // The active shares granted to the user, in natural order.
  boost::asio::awaitable<Result<std::vector<Share>>> find_active_shares_for(ObjectId target_user_id) const;

  db::Database database_;
  db::Collection users_collection_;
  db::Collection shares_collection_;
};

}  // namespace quellith
