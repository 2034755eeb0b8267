// Test support for the development document store (tools/devstore).
//
// `DevStore` runs one store process on a free port for the life of the
// object. `configure_fail_point` sets the store's (or a real mongod's)
// `failCommand` fail point. `MongoInspector` reads and writes documents
// through the C driver so that tests can check stored key order and BSON
// types. Failures throw std::runtime_error with a readable message.
#pragma once

#include <bson/bson.h>
#include <mongoc/mongoc.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quellith::test {

// Calls mongoc_init() once per process (thread-safe, idempotent); the
// driver is never cleaned up before exit. Every helper here calls it.
void ensure_mongoc_initialised();

// Owns a heap bson_t made by bson_new, bson_copy or bson_new_from_json.
// (Not a unique_ptr: bson_t's alignment attribute makes that warn.)
class BsonPtr {
 public:
  explicit BsonPtr(bson_t* owned = nullptr) : doc_(owned) {}
  ~BsonPtr() { reset(); }
  BsonPtr(BsonPtr&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}
  BsonPtr& operator=(BsonPtr&& other) noexcept {
    if (this != &other) {
      reset();
      doc_ = std::exchange(other.doc_, nullptr);
    }
    return *this;
  }
  BsonPtr(const BsonPtr&) = delete;
  BsonPtr& operator=(const BsonPtr&) = delete;

  bson_t* get() const { return doc_; }
  explicit operator bool() const { return doc_ != nullptr; }
  void reset() {
    if (doc_ != nullptr) bson_destroy(doc_);
    doc_ = nullptr;
  }

 private:
  bson_t* doc_;
};

// Parses extended JSON (canonical or relaxed) into a document; throws on
// malformed input.
BsonPtr bson_from_json(const std::string& json);
// Canonical extended JSON of a document: {"$numberInt": "1"},
// {"$numberLong": "1"}, {"$date": {"$numberLong": "-1"}}, {"$oid": "..."}.
std::string canonical_json(const bson_t* doc);

// One started store process. Starts
//   /usr/bin/python3 <source>/tools/devstore/devstore.py --port 0
// in its own process group and waits (up to 15 s) for its ready line; the
// constructor throws when the process cannot start or never gets ready.
// The destructor sends SIGTERM to the group, waits, escalates to SIGKILL
// after 5 s and reaps the child. The store's stderr goes to the test's.
class DevStore {
 public:
  // `port` 0 picks a free one; a given port lets a test bring a stopped
  // store back where the service looks for it.
  explicit DevStore(int port = 0);
  ~DevStore();
  DevStore(const DevStore&) = delete;
  DevStore& operator=(const DevStore&) = delete;

  int port() const { return port_; }
  // "mongodb://127.0.0.1:PORT".
  std::string uri() const;
  // uri() with "/?serverSelectionTimeoutMS=2000", handy for driver clients.
  std::string client_uri() const;
  pid_t pid() const { return pid_; }

 private:
  void stop() noexcept;

  pid_t pid_ = -1;
  int port_ = 0;
  int stdin_write_ = -1;  // closing it tells the store to exit
};

// Runs `json_command` (extended JSON) on the "admin" database of the
// server at `uri`, for example
//   {"configureFailPoint": "failCommand", "mode": {"times": 1},
//    "data": {"failCommands": ["insert"], "errorCode": 91,
//             "collection": "audit_logs"}}
// (`collection` is an extension of the development store). Throws when the
// command fails.
void configure_fail_point(const std::string& uri,
                          const std::string& json_command);
// Turns the `failCommand` fail point off.
void clear_fail_point(const std::string& uri);
// Waits until the current `failCommand` setting has matched `times_entered`
// commands (the store's `waitForFailPoint`); throws after 30 s.
void wait_for_fail_point(const std::string& uri, int times_entered);

// Key name and BSON type of one top-level field.
struct FieldInfo {
  std::string key;
  bson_type_t type;
  bool operator==(const FieldInfo&) const = default;
};

// Direct access to a database through its own mongoc_client_t.
class MongoInspector {
 public:
  // `uri` as given by DevStore::uri() (query options allowed); the client
  // gets serverSelectionTimeoutMS=2000 unless the uri sets it.
  MongoInspector(const std::string& uri, std::string database);
  ~MongoInspector();
  MongoInspector(const MongoInspector&) = delete;
  MongoInspector& operator=(const MongoInspector&) = delete;

  // Every document matching `filter_json`, in the order the server answers
  // (natural order without a sort), as owned copies.
  std::vector<BsonPtr> find(const std::string& collection,
                            const std::string& filter_json = "{}") const;
  // The same as canonical extended JSON texts.
  std::vector<std::string> find_json(
      const std::string& collection,
      const std::string& filter_json = "{}") const;
  // The first match in natural order, or nothing.
  std::optional<BsonPtr> find_one(const std::string& collection,
                                  const std::string& filter_json) const;
  // Number of documents matching `filter_json`.
  std::size_t count(const std::string& collection,
                    const std::string& filter_json = "{}") const;

  // Inserts a document as given (the driver adds `_id` first if missing).
  void insert(const std::string& collection, const bson_t* doc) const;
  void insert_json(const std::string& collection,
                   const std::string& json) const;

  // Runs a command on this database and answers the reply.
  BsonPtr command(const std::string& json_command) const;

  // Top-level key names and types of `doc`, in stored order.
  static std::vector<FieldInfo> fields(const bson_t* doc);
  static std::vector<std::string> keys(const bson_t* doc);

  mongoc_client_t* client() const { return client_; }
  const std::string& database() const { return database_; }

 private:
  mongoc_client_t* client_ = nullptr;
  std::string database_;
};

}  // namespace quellith::test
