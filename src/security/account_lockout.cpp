// AccountLockout: the failed-login count and lock in each user's document,
// read and written as untyped documents selected by "email". Each operation
// holds the address's own asynchronous lock: the check for its read, a
// failure across its read and its write (so two failures at the same moment
// are both counted), a reset for its write. Other addresses never wait for
// it. Guards release on every path, including an abandoned call.

#include "security/account_lockout.h"

#include "models/document_writer.h"
#include "security/lockout_policy.h"
#include "util/clock.h"
#include "util/keyed_lock.h"

namespace quellith {

namespace asio = boost::asio;

struct AccountLockout::Shared {
  explicit Shared(db::Collection c) : users(std::move(c)) {}
  KeyedLock lock;
  db::Collection users;
};

namespace {

db::BsonDoc email_filter(const std::string& email) {
  db::BsonDoc filter;
  docwrite::append_text(filter.get(), "email", email);
  return filter;
}

}  // namespace

AccountLockout::AccountLockout(db::Collection users, std::uint32_t max_attempts, std::uint32_t lockout_minutes,
                               std::uint32_t max_lockout_minutes)
    : shared_(std::make_shared<Shared>(std::move(users))),
      max_attempts_(max_attempts),
      lockout_minutes_(lockout_minutes),
      max_lockout_minutes_(max_lockout_minutes) {}

asio::awaitable<Result<bool>> AccountLockout::check_lockout(std::string email) const {
  std::shared_ptr<Shared> shared = shared_;
  KeyedLock::Guard guard = co_await shared->lock.lock(email);
  Result<std::optional<db::BsonDoc>> found = co_await shared->users.find_one(email_filter(email));
  guard.unlock();
  if (!found) co_return err(std::move(found).error());
  if (!*found) co_return false;
  co_return locked_at((*found)->get(), now_millis());
}

asio::awaitable<Result<bool>> AccountLockout::record_failed_attempt(std::string email) const {
  std::shared_ptr<Shared> shared = shared_;
  const LockoutPolicy policy{max_attempts_, lockout_minutes_, max_lockout_minutes_};
  KeyedLock::Guard guard = co_await shared->lock.lock(email);

  Result<std::optional<db::BsonDoc>> found = co_await shared->users.find_one(email_filter(email));
  if (!found) co_return err(std::move(found).error());

  const std::optional<std::int32_t> stored = *found ? stored_attempts((*found)->get()) : std::nullopt;
  const FailureOutcome outcome = count_failure(stored, policy);
  const Instant locked_until = locked_until_after(outcome, now_millis());
  const Instant failed_at = now_millis();

  db::BsonDoc update;
  bson_t set;
  bson_append_document_begin(update.get(), "$set", -1, &set);
  bson_append_int32(&set, "failed_login_attempts", -1, outcome.count);
  bson_append_date_time(&set, "last_failed_login", -1, failed_at);
  bson_append_date_time(&set, "locked_until", -1, locked_until);
  bson_append_document_end(update.get(), &set);

  Result<void> updated = co_await shared->users.update_one(email_filter(email), std::move(update));
  guard.unlock();
  if (!updated) co_return err(std::move(updated).error());
  co_return outcome.locked;
}

asio::awaitable<Result<void>> AccountLockout::reset_attempts(std::string email) const {
  std::shared_ptr<Shared> shared = shared_;
  KeyedLock::Guard guard = co_await shared->lock.lock(email);
  db::BsonDoc update;
  bson_t set;
  bson_append_document_begin(update.get(), "$set", -1, &set);
  bson_append_int32(&set, "failed_login_attempts", -1, 0);
  bson_append_null(&set, "locked_until", -1);
  bson_append_document_end(update.get(), &set);
  co_return co_await shared->users.update_one(email_filter(email), std::move(update));
}

}  // namespace quellith
