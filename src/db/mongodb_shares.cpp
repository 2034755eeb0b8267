// The store's share operations and the permission decision. Identifier
// texts are parsed before anything is sent; a text that does not parse ends
// the operation with the parser's message.

#include "db/mongodb_impl.h"
#include "models/permission_decision.h"

namespace quellith {

namespace asio = boost::asio;

asio::awaitable<Result<std::optional<ObjectId>>> MongoDb::create_share(Share share) const {
  co_return co_await ShareRepository(shares_collection_).create(std::move(share));
}

asio::awaitable<Result<std::optional<Share>>> MongoDb::get_share(std::string id) const {
  Result<ObjectId> parsed = ObjectId::parse(id);
  if (!parsed) co_return err(std::move(parsed).error());
  co_return co_await ShareRepository(shares_collection_).find_by_id(*parsed);
}

asio::awaitable<Result<std::vector<Share>>> MongoDb::list_shares_for_user(std::string user_id) const {
  Result<ObjectId> parsed = ObjectId::parse(user_id);
  if (!parsed) co_return err(std::move(parsed).error());
  co_return co_await ShareRepository(shares_collection_).find_by_target(*parsed);
}

asio::awaitable<Result<void>> MongoDb::update_share(Share share) const {
  co_return co_await ShareRepository(shares_collection_).replace_by_id(std::move(share));
}

asio::awaitable<Result<void>> MongoDb::delete_share(std::string id) const {
  Result<ObjectId> parsed = ObjectId::parse(id);
  if (!parsed) co_return err(std::move(parsed).error());
  co_return co_await ShareRepository(shares_collection_).delete_by_id(*parsed);
}

asio::awaitable<Result<bool>> MongoDb::check_user_permission(std::string user_id, std::string resource_type,
                                                             std::string resource_id, std::string permission) const {
  Result<ObjectId> user = ObjectId::parse(user_id);
  if (!user) co_return err(std::move(user).error());
  Result<ObjectId> resource = ObjectId::parse(resource_id);
  if (!resource) co_return err(std::move(resource).error());
  Result<std::vector<Share>> shares = co_await ShareRepository(shares_collection_).find_by_target(*user);
  if (!shares) co_return err(std::move(shares).error());
  co_return holds_permission(*shares, resource_type, *resource, permission);
}

}  // namespace quellith
