#pragma once
// LockoutRecords: the account lockout's keys in the documents of "users",
// read and written untyped and selected by "email" (the lockout never creates
// a document and never removes its keys).

#include <bson/bson.h>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "db/collection.h"
#include "util/clock.h"
#include "util/result.h"

namespace quellith::db {

// The lockout keys of one document as the lockout reads them: a value of any
// other type reads as absent.
struct LockoutState {
  std::optional<std::int32_t> failed_login_attempts;  // a 32-bit integer
  std::optional<Instant> locked_until;                // a date-time
};

LockoutState lockout_state_of(const bson_t* document);

class LockoutRecords {
 public:
  explicit LockoutRecords(Collection users) : users_(std::move(users)) {}

  // The state of the first document with that address; absent when none has it.
  boost::asio::awaitable<Result<std::optional<LockoutState>>> find(std::string email) const;
  // Sets `failed_login_attempts`, `last_failed_login` and `locked_until`.
  boost::asio::awaitable<Result<void>> record_failure(std::string email, std::int32_t count, Instant failed_at,
                                                      Instant locked_until) const;
  // Sets `failed_login_attempts` to 0 and `locked_until` to null.
  boost::asio::awaitable<Result<void>> reset(std::string email) const;

 private:
  Collection users_;
};

}  // namespace quellith::db
