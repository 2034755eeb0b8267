// The collection and database operations: each runs on a store thread with
// that thread's client and collection handle, sends one request, and releases
// its cursor before the caller resumes.
#include "db/collection.h"

#include <mongoc/mongoc.h>

#include <utility>

#include "db/client_pool.h"

namespace quellith::db {
namespace {

// The driver's destroy call may still use the client to close a cursor left open on the server, so
// a CursorPtr must go out of scope inside the store-thread work, while that thread holds the
// client.
struct CursorDeleter {
  void operator()(mongoc_cursor_t* c) const { mongoc_cursor_destroy(c); }
};
using CursorPtr = std::unique_ptr<mongoc_cursor_t, CursorDeleter>;

// A reply document that the driver always initialises.
class Reply {
 public:
  Reply() = default;
  ~Reply() { bson_destroy(&doc_); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  bson_t* get() { return &doc_; }

 private:
  // An empty document in inline storage: the driver can initialise over it without leaking
  // anything, and the destructor is valid even when no call has filled it. Copying is deleted
  // because two copies would destroy the same buffer.
  bson_t doc_ = BSON_INITIALIZER;
};

// Runs `work(collection)` on a store thread with its client. The references
// stay valid: the calling member coroutine stays suspended, and its
// collection alive, until the work is done.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&, mongoc_collection_t*>> on_collection(ClientPool& pool,
                                                                                    const std::string& database,
                                                                                    const std::string& name,
                                                                                    F work) {
  // The names are captured by reference and `work` is moved in, so it outlives this call.
  // `mutable` lets `work` be called as a non-const object.
  return pool.run([&database, &name, work = std::move(work)](StoreClient& client) mutable {
    return work(client.collection(database, name));
  });
}

// One write request: `send(collection, reply, error)` is the driver call.
template <class Send>
boost::asio::awaitable<Result<void>> write_one(ClientPool& pool, const std::string& database, const std::string& name,
                                               Send send) {
  return on_collection(pool, database, name, [send = std::move(send)](mongoc_collection_t* c) -> Result<void> {
    Reply reply;
    bson_error_t error{};
    // Only the driver's verdict counts. The reply with its match counts is dropped, so a filter
    // that matches nothing still gives ok.
    if (!send(c, reply.get(), &error)) return err(std::string(error.message));
    return ok;
  });
}

// Reads up to `at_most` documents. The size is tested before the cursor advances: with a limit of
// 1, the first document makes the size 1 and the loop ends without asking the cursor again.
Result<std::vector<BsonDoc>> drain(mongoc_cursor_t* cursor, std::size_t at_most) {
  std::vector<BsonDoc> out;
  // Points into memory the cursor owns, valid only until it advances or is destroyed, hence the
  // `copy_of` for each document kept.
  const bson_t* doc = nullptr;
  while (out.size() < at_most && mongoc_cursor_next(cursor, &doc)) out.push_back(BsonDoc::copy_of(doc));
  bson_error_t error{};
  // The cursor's next call returns false both at the end and on failure, and only this check tells
  // them apart. On failure the documents read so far are discarded, so a partial list is never
  // returned as complete.
  if (mongoc_cursor_error(cursor, &error)) return err(std::string(error.message));
  return out;
}

// The first match of `filter` in natural order, or nullopt: one request.
Result<std::optional<BsonDoc>> find_first(mongoc_collection_t* c, const bson_t* filter) {
  bson_t opts = BSON_INITIALIZER;
  BSON_APPEND_INT64(&opts, "limit", 1);
  // Asks the server to close its cursor after the first batch, so no follow-up request is needed
  // to fetch more or to clean up.
  BSON_APPEND_BOOL(&opts, "singleBatch", true);
  CursorPtr cursor(mongoc_collection_find_with_opts(c, filter, &opts, nullptr));
  // The cursor keeps its own copy of the options, so they can be freed before `drain` sends the
  // find.
  bson_destroy(&opts);
  auto docs = drain(cursor.get(), 1);
  if (!docs) return err(std::move(docs).error());
  if (docs->empty()) return std::optional<BsonDoc>();
  return std::optional<BsonDoc>(std::move(docs->front()));
}

}  // namespace

Collection::Collection(std::shared_ptr<ClientPool> pool, std::string database, std::string name)
    : pool_(std::move(pool)), database_(std::move(database)), name_(std::move(name)) {}

boost::asio::awaitable<Result<void>> Collection::insert_one(BsonDoc document) const {
  // Capturing by reference is sound because `document` lives in this coroutine's frame, which
  // stays suspended here until the driver call has finished. The other operations rely on the
  // same.
  co_return co_await write_one(*pool_, database_, name_, [&](mongoc_collection_t* c, bson_t* reply, bson_error_t* error) {
    return mongoc_collection_insert_one(c, document.get(), nullptr, reply, error);
  });
}

boost::asio::awaitable<Result<std::optional<BsonDoc>>> Collection::find_one(BsonDoc filter) const {
  co_return co_await on_collection(*pool_, database_, name_, [&](mongoc_collection_t* c) {
    return find_first(c, filter.get());
  });
}

boost::asio::awaitable<Collection::FoundTwice> Collection::find_one_twice(BsonDoc filter, Again again) const {
  co_return co_await on_collection(*pool_, database_, name_, [&](mongoc_collection_t* c) {
    FoundTwice found{find_first(c, filter.get()), std::nullopt};
    // `again` sees the whole outcome, a failure or an empty result included, so it can ask for a
    // repeat after either. If it returns false, `second` stays nullopt; if true, `second` holds
    // the repeat's outcome, even when that is an error.
    if (again(found.first)) found.second.emplace(find_first(c, filter.get()));
    return found;
  });
}

boost::asio::awaitable<Result<std::vector<BsonDoc>>> Collection::find_all(BsonDoc filter) const {
  co_return co_await on_collection(*pool_, database_, name_,
                                   [&](mongoc_collection_t* c) -> Result<std::vector<BsonDoc>> {
                                     CursorPtr cursor(
                                         mongoc_collection_find_with_opts(c, filter.get(), nullptr, nullptr));
                                     // The cast gives the largest size_t, so the bound never ends
                                     // the loop and the cursor is read to its end, in as many
                                     // batches as the server sends.
                                     return drain(cursor.get(), static_cast<std::size_t>(-1));
                                   });
}

boost::asio::awaitable<Result<void>> Collection::replace_one(BsonDoc filter, BsonDoc replacement) const {
  co_return co_await write_one(*pool_, database_, name_, [&](mongoc_collection_t* c, bson_t* reply, bson_error_t* error) {
    return mongoc_collection_replace_one(c, filter.get(), replacement.get(), nullptr, reply, error);
  });
}

boost::asio::awaitable<Result<void>> Collection::update_one(BsonDoc filter, BsonDoc update) const {
  co_return co_await write_one(*pool_, database_, name_, [&](mongoc_collection_t* c, bson_t* reply, bson_error_t* error) {
    return mongoc_collection_update_one(c, filter.get(), update.get(), nullptr, reply, error);
  });
}

boost::asio::awaitable<Result<void>> Collection::delete_one(BsonDoc filter) const {
  co_return co_await write_one(*pool_, database_, name_, [&](mongoc_collection_t* c, bson_t* reply, bson_error_t* error) {
    return mongoc_collection_delete_one(c, filter.get(), nullptr, reply, error);
  });
}

Database::Database(std::shared_ptr<ClientPool> pool, std::string name)
    : pool_(std::move(pool)), name_(std::move(name)) {}

boost::asio::awaitable<Result<BsonDoc>> Database::run_command(BsonDoc command) const {
  co_return co_await pool_->run([&](StoreClient& client) -> Result<BsonDoc> {
    Reply reply;
    bson_error_t error{};
    // False covers both a command that could not be sent and one the server answered with an
    // error, so callers see either as a failed Result.
    if (!mongoc_client_command_simple(client.get(), name_.c_str(), command.get(), nullptr, reply.get(), &error)) {
      return err(std::string(error.message));
    }
    // `reply` is destroyed when this lambda returns, so the result has to be built from it here,
    // on the store thread.
    return BsonDoc::copy_of(reply.get());
  });
}

}  // namespace quellith::db
