// The store's user operations: each builds a UserRepository over "users"
// for the call and answers what the repository answers.

#include "db/mongodb_impl.h"

namespace quellith {

namespace asio = boost::asio;

asio::awaitable<Result<std::optional<ObjectId>>> MongoDb::create_user(User user) const {
  co_return co_await UserRepository(users_collection_).create(std::move(user));
}

asio::awaitable<Result<std::optional<User>>> MongoDb::find_user_by_email(std::string email) const {
  co_return co_await UserRepository(users_collection_).find_by_email(std::move(email));
}

asio::awaitable<Result<std::optional<User>>> MongoDb::find_user_by_id(ObjectId id) const {
  co_return co_await UserRepository(users_collection_).find_by_id(id);
}

asio::awaitable<Result<void>> MongoDb::update_user(User user) const {
  co_return co_await UserRepository(users_collection_).replace_by_id(std::move(user));
}

asio::awaitable<Result<void>> MongoDb::delete_user(ObjectId id) const {
  co_return co_await UserRepository(users_collection_).delete_by_id(id);
}

}  // namespace quellith
