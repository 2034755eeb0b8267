#pragma once
// User: one account and its document form in "users".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/object_id.h"
#include "util/bson_doc.h"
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
BsonDoc user_to_document(const User& user);
// Reads a stored document (or the array form) into a User.
Result<User> user_from_bson(const bson_t* document);
// Reads any BSON value where a user is expected (for the non-document cases).
Result<User> user_from_bson_value(const bson_value_t& value);

}  // namespace quellith
