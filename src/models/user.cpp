// User: construction (hashing the password and the recovery phrase), the
// password and phrase checks, the document written into "users" and the
// reader of a stored document.

#include "models/user.h"

#include <array>

#include "auth/password.h"
#include "models/document_reader.h"
#include "models/document_writer.h"

namespace quellith {

namespace {

// An entry's position is the index that read_user_field switches on, so both must change together.
// The flag is false for the four optional members, whose keys user_to_document leaves out when
// they are empty.
constexpr std::array<docread::FieldName, 12> kUserFields{{
    {"_id", false},
    {"email", true},
    {"username", true},
    {"password_hash", true},
    {"recovery_phrase_hash", false},
    {"recovery_enabled", true},
    {"token_version", true},
    {"created_at", true},
    {"last_active", true},
    {"email_verified", true},
    {"verification_token", false},
    {"verification_expires", false},
}};

// Reads one value into the member at that position in kUserFields; an index of 12 or more matches
// no case and changes nothing. The name is handed only to the text readers.
Result<void> read_user_field(User& user, std::size_t index, const bson_value_t& v) {
  using namespace docread;
  const std::string_view name = kUserFields[index].name;
  switch (index) {
    case 0: return assign(user._id, read_optional(v, read_object_id));
    case 1: return assign(user.email, read_string(v, name));
    case 2: return assign(user.username, read_string(v, name));
    case 3: return assign(user.password_hash, read_string(v, name));
    case 4: return assign(user.recovery_phrase_hash, read_optional_string(v, name));
    case 5: return assign(user.recovery_enabled, read_bool(v));
    case 6: return assign(user.token_version, read_i32(v));
    case 7: return assign(user.created_at, read_datetime(v));
    case 8: return assign(user.last_active, read_datetime(v));
    case 9: return assign(user.email_verified, read_bool(v));
    case 10: return assign(user.verification_token, read_optional_string(v, name));
    case 11: return assign(user.verification_expires, read_optional(v, read_datetime));
    default: return ok;
  }
}

}  // namespace

// Hashes first and builds the User afterwards, so a failed hash returns its error and no
// half-filled record. The phrase is hashed only once the password has succeeded, and goes through
// the same hash function. _id and both verification members stay empty.
Result<User> User::create(std::string email, std::string username, std::string_view password,
                          std::optional<std::string_view> recovery_phrase) {
  Result<std::string> password_hash = PasswordService::hash_password(password);
  if (!password_hash) return err(std::move(password_hash).error());
  std::optional<std::string> phrase_hash;
  if (recovery_phrase) {
    Result<std::string> hashed = PasswordService::hash_password(*recovery_phrase);
    if (!hashed) return err(std::move(hashed).error());
    phrase_hash = std::move(*hashed);
  }
  // Read once, so created_at and last_active of a new account are equal.
  const Instant now = now_millis();
  User user;
  user.email = std::move(email);
  user.username = std::move(username);
  user.password_hash = std::move(*password_hash);
  user.recovery_phrase_hash = std::move(phrase_hash);
  // Follows whether a phrase was passed, not its content: an empty phrase still counts as given.
  // The flag and the hash are therefore set, or left unset, together.
  user.recovery_enabled = recovery_phrase.has_value();
  user.token_version = 0;
  user.created_at = now;
  user.last_active = now;
  user.email_verified = false;
  return user;
}

// A mismatch and a failed check are separate outcomes: callers must test the Result for an error
// before they read the bool.
Result<bool> User::verify_password(std::string_view candidate) const {
  return PasswordService::verify_password(candidate, password_hash);
}

Result<bool> User::verify_recovery_phrase(std::string_view candidate) const {
  // Both conditions are needed: a stored record can have the flag without a hash, and the hash is
  // dereferenced below. An account without recovery answers false, not an error, and no hashing is
  // done.
  if (!recovery_enabled || !recovery_phrase_hash) return false;
  return PasswordService::verify_password(candidate, *recovery_phrase_hash);
}

// The new hash is computed before any member changes, so a failure leaves the old password hash
// and token_version in place. Only this object is changed; the caller has to store it, for example
// through UserRepository::replace_by_id.
Result<void> User::update_password(std::string_view new_password) {
  Result<std::string> hashed = PasswordService::hash_password(new_password);
  if (!hashed) return err(std::move(hashed).error());
  password_hash = std::move(*hashed);
  // Two's-complement wrap from the largest value to the smallest.
  token_version = static_cast<std::int32_t>(static_cast<std::uint32_t>(token_version) + 1u);
  return ok;
}

// Clears the hash and the flag together, so verify_recovery_phrase answers false from then on.
// Once the user is stored by replacement, the recovery_phrase_hash key is gone from the document
// too.
void User::remove_recovery_phrase() {
  recovery_phrase_hash.reset();
  recovery_enabled = false;
}

BsonDoc user_to_document(const User& user) {
  using docwrite::append_oid;
  using docwrite::append_text;
  BsonDoc out;
  bson_t* doc = out.get();
  // Appended first so that _id leads the document. UserRepository::create fills in a missing
  // identifier before it calls this function.
  if (user._id) append_oid(doc, "_id", *user._id);
  append_text(doc, "email", user.email);
  append_text(doc, "username", user.username);
  append_text(doc, "password_hash", user.password_hash);
  if (user.recovery_phrase_hash) append_text(doc, "recovery_phrase_hash", *user.recovery_phrase_hash);
  bson_append_bool(doc, "recovery_enabled", -1, user.recovery_enabled);
  bson_append_int32(doc, "token_version", -1, user.token_version);
  bson_append_date_time(doc, "created_at", -1, user.created_at);
  bson_append_date_time(doc, "last_active", -1, user.last_active);
  bson_append_bool(doc, "email_verified", -1, user.email_verified);
  // The two verification members are tested separately, so a token can be stored without an expiry
  // and the other way round.
  if (user.verification_token) append_text(doc, "verification_token", *user.verification_token);
  if (user.verification_expires) bson_append_date_time(doc, "verification_expires", -1, *user.verification_expires);
  return out;
}

Result<User> user_from_bson_value(const bson_value_t& value) {
  return docread::read_record<User>(value, kUserFields, "User", read_user_field);
}

// Wraps the document as a BSON value, so both entry points go through the same record reader and
// report errors alike.
Result<User> user_from_bson(const bson_t* document) { return user_from_bson_value(docread::document_value(document)); }

}  // namespace quellith
