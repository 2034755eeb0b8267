// LockoutRecords: one find or one update on "users" per call, with the filter
// {"email": address} and no options (in particular no upsert).

#include "db/lockout_records.h"

#include "models/document_writer.h"

namespace quellith::db {

namespace asio = boost::asio;

namespace {

BsonDoc email_filter(const std::string& email) {
  BsonDoc filter;
  docwrite::append_text(filter.get(), "email", email);
  return filter;
}

// {"$set": {...}} with the keys that `fill` appends.
template <class Fill>
BsonDoc set_update(Fill fill) {
  BsonDoc update;
  bson_t set;
  bson_append_document_begin(update.get(), "$set", -1, &set);
  fill(&set);
  bson_append_document_end(update.get(), &set);
  return update;
}

}  // namespace

LockoutState lockout_state_of(const bson_t* document) {
  // One iterator on the stack: libbson declares its 128-byte alignment on the
  // bson_iter_t typedef, which a template argument such as std::optional's drops.
  LockoutState state;
  bson_iter_t iter;
  if (bson_iter_init_find(&iter, document, "failed_login_attempts") && BSON_ITER_HOLDS_INT32(&iter)) {
    state.failed_login_attempts = bson_iter_int32(&iter);
  }
  if (bson_iter_init_find(&iter, document, "locked_until") && BSON_ITER_HOLDS_DATE_TIME(&iter)) {
    state.locked_until = bson_iter_date_time(&iter);
  }
  return state;
}

asio::awaitable<Result<std::optional<LockoutState>>> LockoutRecords::find(std::string email) const {
  Result<std::optional<BsonDoc>> found = co_await users_.find_one(email_filter(email));
  if (!found) co_return err(std::move(found).error());
  if (!*found) co_return std::optional<LockoutState>();
  co_return std::optional<LockoutState>(lockout_state_of((*found)->get()));
}

asio::awaitable<Result<void>> LockoutRecords::record_failure(std::string email, std::int32_t count, Instant failed_at,
                                                             Instant locked_until) const {
  co_return co_await users_.update_one(email_filter(email), set_update([&](bson_t* set) {
                                         bson_append_int32(set, "failed_login_attempts", -1, count);
                                         bson_append_date_time(set, "last_failed_login", -1, failed_at);
                                         bson_append_date_time(set, "locked_until", -1, locked_until);
                                       }));
}

asio::awaitable<Result<void>> LockoutRecords::reset(std::string email) const {
  co_return co_await users_.update_one(email_filter(email), set_update([](bson_t* set) {
                                         bson_append_int32(set, "failed_login_attempts", -1, 0);
                                         bson_append_null(set, "locked_until", -1);
                                       }));
}

}  // namespace quellith::db
