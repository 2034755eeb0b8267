#pragma once
// AccountLockout: counts failed logins per e-mail address in the user's
// document and reports an account locked while `locked_until` lies ahead.
// One asynchronous lock per address, shared by copies.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "db/collection.h"
#include "util/result.h"

namespace quellith {

class AccountLockout {
 public:
  AccountLockout(db::Collection users, std::uint32_t max_attempts, std::uint32_t lockout_minutes,
                 std::uint32_t max_lockout_minutes);

  boost::asio::awaitable<Result<bool>> check_lockout(std::string email) const;
  boost::asio::awaitable<Result<bool>> record_failed_attempt(std::string email) const;
  boost::asio::awaitable<Result<void>> reset_attempts(std::string email) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;  // the per-address lock and the stored records
  std::uint32_t max_attempts_;
  std::uint32_t lockout_minutes_;
  std::uint32_t max_lockout_minutes_;
};

}  // namespace quellith
