// The store's share operations on "shares", one request each, and the
// permission decision. Identifier texts are parsed before anything is sent; a
// text that does not parse ends the operation with the parser's message.
// Listing reads every match whole: one unreadable share fails the listing.

#include <bson/bson.h>

#include "db/record_requests.h"
#include "db/mongodb_impl.h"
#include "models/document_writer.h"
#include "models/permission_decision.h"

namespace quellith {

namespace asio = boost::asio;

asio::awaitable<Result<std::optional<ObjectId>>> MongoDb::create_share(Share share) const {
  co_return co_await db::insert_record(shares_collection_, std::move(share), share_to_document);
}

asio::awaitable<Result<std::optional<Share>>> MongoDb::get_share(std::string id) const {
  Result<ObjectId> parsed = ObjectId::parse(id);
  if (!parsed) co_return err(std::move(parsed).error());
  co_return db::read_found(co_await shares_collection_.find_one(db::id_filter(*parsed)), share_from_bson);
}

asio::awaitable<Result<std::vector<Share>>> MongoDb::list_shares_for_user(std::string user_id) const {
  Result<ObjectId> parsed = ObjectId::parse(user_id);
  if (!parsed) co_return err(std::move(parsed).error());
  co_return co_await find_active_shares_for(*parsed);
}

asio::awaitable<Result<void>> MongoDb::update_share(Share share) const {
  // A record without an identifier names no stored share: nothing is sent.
  if (!share._id) co_return ok;
  co_return co_await shares_collection_.replace_one(db::id_filter(*share._id), share_to_document(share));
}

asio::awaitable<Result<void>> MongoDb::delete_share(std::string id) const {
  Result<ObjectId> parsed = ObjectId::parse(id);
  if (!parsed) co_return err(std::move(parsed).error());
  co_return co_await shares_collection_.delete_one(db::id_filter(*parsed));
}

asio::awaitable<Result<bool>> MongoDb::check_user_permission(std::string user_id, std::string resource_type,
                                                             std::string resource_id, std::string permission) const {
  Result<ObjectId> user = ObjectId::parse(user_id);
  if (!user) co_return err(std::move(user).error());
  Result<ObjectId> resource = ObjectId::parse(resource_id);
  if (!resource) co_return err(std::move(resource).error());
  Result<std::vector<Share>> shares = co_await find_active_shares_for(*user);
  if (!shares) co_return err(std::move(shares).error());
  co_return holds_permission(*shares, resource_type, *resource, permission);
}

asio::awaitable<Result<std::vector<Share>>> MongoDb::find_active_shares_for(ObjectId target_user_id) const {
  BsonDoc filter;
  docwrite::append_oid(filter.get(), "target_user_id", target_user_id);
  bson_append_bool(filter.get(), "active", -1, true);
  co_return db::read_all(co_await shares_collection_.find_all(std::move(filter)), share_from_bson);
}

}  // namespace quellith
