#pragma once
// User: one account, its document form in "users", and its repository.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "db/bson_doc.h"
#include "db/collection.h"
#include "models/object_id.h"
#include "util/clock.h"
#include "util/result.h"

namespace quellith {

struct User {
  std::optional<ObjectId> _id;
  std::string email;
  std::string username;
  std::string password_hash;
  std::optional<std::string> recovery_phrase_hash;
  bool recovery_enabled = false;
  std::int32_t token_version = 0;
  Instant created_at = 0;
  Instant last_active = 0;
  bool email_verified = false;
  std::optional<std::string> verification_token;
  std::optional<Instant> verification_expires;

  // Hashes the password (and the phrase when given); blocking: run it on the
  // compute pool.
  static Result<User> create(std::string email, std::string username, std::string_view password,
                             std::optional<std::string_view> recovery_phrase);
  Result<bool> verify_password(std::string_view candidate) const;
  Result<bool> verify_recovery_phrase(std::string_view candidate) const;
  Result<void> update_password(std::string_view new_password);
  void remove_recovery_phrase();
};

// The document form (keys in field order, absent optionals left out).
db::BsonDoc user_to_document(const User& user);
// Reads a stored document (or the array form) into a User.
Result<User> user_from_bson(const bson_t* document);
// Reads any BSON value where a user is expected (for the non-document cases).
Result<User> user_from_bson_value(const bson_value_t& value);

class UserRepository {
 public:
  explicit UserRepository(db::Collection users) : users_(std::move(users)) {}
  boost::asio::awaitable<Result<std::optional<ObjectId>>> create(User user) const;
  boost::asio::awaitable<Result<std::optional<User>>> find_by_email(std::string email) const;
  boost::asio::awaitable<Result<std::optional<User>>> find_by_id(ObjectId id) const;
  boost::asio::awaitable<Result<void>> replace_by_id(User user) const;
  boost::asio::awaitable<Result<void>> delete_by_id(ObjectId id) const;

 private:
  db::Collection users_;
};

}  // namespace quellith
