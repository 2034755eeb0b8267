// UserRepository: the requests on "users" behind the store's user
// operations. A record without an identifier gets a fresh one as the first
// key of its document, so the stored document always begins with `_id`.

#include "models/document_reader.h"
#include "models/document_writer.h"
#include "models/user.h"

namespace quellith {

namespace asio = boost::asio;

namespace {

db::BsonDoc id_filter(const std::optional<ObjectId>& id) {
  db::BsonDoc filter;
  if (id) {
    docwrite::append_oid(filter.get(), "_id", *id);
  } else {
    bson_append_null(filter.get(), "_id", -1);
  }
  return filter;
}

}  // namespace

asio::awaitable<Result<std::optional<ObjectId>>> UserRepository::create(User user) const {
  if (!user._id) user._id = ObjectId::generate();
  Result<void> inserted = co_await users_.insert_one(user_to_document(user));
  if (!inserted) co_return err(std::move(inserted).error());
  co_return user._id;
}

asio::awaitable<Result<std::optional<User>>> UserRepository::find_by_email(std::string email) const {
  db::BsonDoc filter;
  docwrite::append_text(filter.get(), "email", email);
  co_return docread::read_found(co_await users_.find_one(std::move(filter)), user_from_bson);
}

asio::awaitable<Result<std::optional<User>>> UserRepository::find_by_id(ObjectId id) const {
  co_return docread::read_found(co_await users_.find_one(id_filter(id)), user_from_bson);
}

asio::awaitable<Result<void>> UserRepository::replace_by_id(User user) const {
  co_return co_await users_.replace_one(id_filter(user._id), user_to_document(user));
}

asio::awaitable<Result<void>> UserRepository::delete_by_id(ObjectId id) const {
  co_return co_await users_.delete_one(id_filter(id));
}

}  // namespace quellith
