// The store's user operations on "users", one request each, and the token
// version that the authentication layer compares.

#include <bson/bson.h>

#include "db/record_requests.h"
#include "db/mongodb_impl.h"
#include "models/document_writer.h"

namespace quellith {

namespace asio = boost::asio;

namespace {

// The record's own `_id`, or null when it has none (which selects no user).
BsonDoc own_id_filter(const std::optional<ObjectId>& id) {
  if (id) return db::id_filter(*id);
  BsonDoc filter;
  bson_append_null(filter.get(), "_id", -1);
  return filter;
}

// The document's `token_version` when it holds an integer of either width.
std::optional<std::int64_t> integer_token_version(const bson_t* document) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, document, "token_version")) return std::nullopt;
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_INT32: return bson_iter_int32(&it);
    case BSON_TYPE_INT64: return bson_iter_int64(&it);
    default: return std::nullopt;
  }
}

FoundTokenVersion token_version_of(const Result<std::optional<BsonDoc>>& found) {
  if (!found) return err(found.error());
  if (!*found) return std::optional<StoredTokenVersion>();
  return std::optional<StoredTokenVersion>(StoredTokenVersion{integer_token_version((*found)->get())});
}

}  // namespace

asio::awaitable<Result<std::optional<ObjectId>>> MongoDb::create_user(User user) const {
  co_return co_await db::insert_record(users_collection_, std::move(user), user_to_document);
}

asio::awaitable<Result<std::optional<User>>> MongoDb::find_user_by_email(std::string email) const {
  BsonDoc filter;
  docwrite::append_text(filter.get(), "email", email);
  co_return db::read_found(co_await users_collection_.find_one(std::move(filter)), user_from_bson);
}

asio::awaitable<Result<std::optional<User>>> MongoDb::find_user_by_id(ObjectId id) const {
  co_return db::read_found(co_await users_collection_.find_one(db::id_filter(id)), user_from_bson);
}

asio::awaitable<Result<void>> MongoDb::update_user(User user) const {
  co_return co_await users_collection_.replace_one(own_id_filter(user._id), user_to_document(user));
}

asio::awaitable<Result<void>> MongoDb::delete_user(ObjectId id) const {
  co_return co_await users_collection_.delete_one(db::id_filter(id));
}

asio::awaitable<FoundTokenVersion> MongoDb::find_token_version(ObjectId id) const {
  co_return token_version_of(co_await users_collection_.find_one(db::id_filter(id)));
}

asio::awaitable<CallerRecords> MongoDb::find_token_version_then_user(
    ObjectId id, std::function<bool(const FoundTokenVersion&)> admits) const {
  // Both reads come from the one find, sent twice; the token version is read
  // on the store thread so that `admits` decides whether the second is sent.
  std::optional<FoundTokenVersion> token_version;
  auto found = co_await users_collection_.find_one_twice(
      db::id_filter(id), [&](const Result<std::optional<BsonDoc>>& first) {
        token_version.emplace(token_version_of(first));
        return admits(*token_version);
      });
  CallerRecords records{std::move(*token_version), std::nullopt};
  if (found.second) records.user.emplace(db::read_found(std::move(*found.second), user_from_bson));
  co_return records;
}

}  // namespace quellith
