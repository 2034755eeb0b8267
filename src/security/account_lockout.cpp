// AccountLockout: the failed-login count and lock in each user's document,
// read and written through LockoutRecords. Each operation
// holds the address's own asynchronous lock: the check for its read, a
// failure across its read and its write (so two failures at the same moment
// are both counted), a reset for its write. Other addresses never wait for
// it. Guards release on every path, including an abandoned call.

#include "security/account_lockout.h"

#include "db/lockout_records.h"
#include "security/lockout_policy.h"
#include "util/clock.h"
#include "util/keyed_lock.h"

namespace quellith {

namespace asio = boost::asio;

struct AccountLockout::Shared {
  explicit Shared(db::Collection users) : records(std::move(users)) {}
  KeyedLock lock;
  db::LockoutRecords records;
};

AccountLockout::AccountLockout(db::Collection users, std::uint32_t max_attempts, std::uint32_t lockout_minutes,
                               std::uint32_t max_lockout_minutes)
    : shared_(std::make_shared<Shared>(std::move(users))),
      max_attempts_(max_attempts),
      lockout_minutes_(lockout_minutes),
      max_lockout_minutes_(max_lockout_minutes) {}

asio::awaitable<Result<bool>> AccountLockout::check_lockout(std::string email) const {
  std::shared_ptr<Shared> shared = shared_;
  KeyedLock::Guard guard = co_await shared->lock.lock(email);
  Result<std::optional<db::LockoutState>> found = co_await shared->records.find(email);
  guard.unlock();
  if (!found) co_return err(std::move(found).error());
  if (!*found) co_return false;
  co_return locked_at((*found)->locked_until, now_millis());
}

asio::awaitable<Result<bool>> AccountLockout::record_failed_attempt(std::string email) const {
  std::shared_ptr<Shared> shared = shared_;
  const LockoutPolicy policy{max_attempts_, lockout_minutes_, max_lockout_minutes_};
  KeyedLock::Guard guard = co_await shared->lock.lock(email);

  Result<std::optional<db::LockoutState>> found = co_await shared->records.find(email);
  if (!found) co_return err(std::move(found).error());

  const std::optional<std::int32_t> stored = *found ? (*found)->failed_login_attempts : std::nullopt;
  const FailureOutcome outcome = count_failure(stored, policy);
  const Instant locked_until = locked_until_after(outcome, now_millis());
  const Instant failed_at = now_millis();

  Result<void> updated = co_await shared->records.record_failure(email, outcome.count, failed_at, locked_until);
  guard.unlock();
  if (!updated) co_return err(std::move(updated).error());
  co_return outcome.locked;
}

asio::awaitable<Result<void>> AccountLockout::reset_attempts(std::string email) const {
  std::shared_ptr<Shared> shared = shared_;
  KeyedLock::Guard guard = co_await shared->lock.lock(email);
  co_return co_await shared->records.reset(email);
}

}  // namespace quellith
