#pragma once
// Collection: a shared, cheap-to-copy handle on one collection of the store's
// database. Each operation runs on a store thread with that thread's client,
// sends exactly one request (`find_one_twice`: at most two) and resumes the
// caller on its own executor. Failures answer the database client's message
// text unchanged.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/bson_doc.h"
#include "util/result.h"

namespace quellith::db {

class ClientPool;  // db/client_pool.h: the mongoc pool and its store threads

class Collection {
 public:
  Collection(std::shared_ptr<ClientPool> pool, std::string database, std::string name);

  const std::string& name() const { return name_; }
  const std::string& database() const { return database_; }

  // Inserts one document as given (the caller puts `_id` first).
  boost::asio::awaitable<Result<void>> insert_one(BsonDoc document) const;
  // First matching document in natural order, or nullopt.
  boost::asio::awaitable<Result<std::optional<BsonDoc>>> find_one(BsonDoc filter) const;
  // The find of `find_one` and, when `again` accepts what it found, the same
  // find once more: two requests, both in one visit to a store thread, so the
  // caller is handed off and resumed once. `again` runs on the store thread.
  // The second outcome is absent when it was not sent.
  struct FoundTwice {
    Result<std::optional<BsonDoc>> first;
    std::optional<Result<std::optional<BsonDoc>>> second;
  };
  using Again = std::function<bool(const Result<std::optional<BsonDoc>>&)>;
  boost::asio::awaitable<FoundTwice> find_one_twice(BsonDoc filter, Again again) const;
  // Every matching document, in natural order.
  boost::asio::awaitable<Result<std::vector<BsonDoc>>> find_all(BsonDoc filter) const;
  // Replaces one matching document; no upsert; counts are not looked at.
  boost::asio::awaitable<Result<void>> replace_one(BsonDoc filter, BsonDoc replacement) const;
  // Applies an update document (e.g. {"$set": {...}}) to one match; no upsert.
  boost::asio::awaitable<Result<void>> update_one(BsonDoc filter, BsonDoc update) const;
  // Deletes one matching document; zero deleted is success.
  boost::asio::awaitable<Result<void>> delete_one(BsonDoc filter) const;

 private:
  std::shared_ptr<ClientPool> pool_;
  std::string database_;
  std::string name_;
};

// A handle on the store's database: opens collections and runs commands.
class Database {
 public:
  Database(std::shared_ptr<ClientPool> pool, std::string name);

  const std::string& name() const { return name_; }
  Collection collection(std::string name) const { return Collection(pool_, name_, std::move(name)); }
  // Runs a database command (no read preference, no options).
  boost::asio::awaitable<Result<BsonDoc>> run_command(BsonDoc command) const;

 private:
  std::shared_ptr<ClientPool> pool_;
  std::string name_;
};

}  // namespace quellith::db
