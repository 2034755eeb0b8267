// What the lockout reads of a stored document: the count only from a 32-bit
// integer, the lock only from a date-time, each key matched exactly.
#include "db/lockout_records.h"

#include <gtest/gtest.h>

#include "models/record_test_support.h"

namespace quellith::db {
namespace {

TEST(LockoutRecords, ReadsTheCountOnlyFromA32BitInteger) {
  const auto count = [](const char* json) { return lockout_state_of(test::doc(json).get()).failed_login_attempts; };
  EXPECT_EQ(count(R"({"failed_login_attempts": 7})"), 7);
  EXPECT_FALSE(count(R"({"failed_login_attempts": {"$numberLong": "7"}})"));
  EXPECT_FALSE(count(R"({"failed_login_attempts": "7"})"));
  EXPECT_FALSE(count(R"({"failed_login_attempts": 7.0})"));
  EXPECT_FALSE(count(R"({"Failed_login_attempts": 7})"));
}

TEST(LockoutRecords, ReadsTheLockOnlyFromADateTime) {
  const auto until = [](const char* json) { return lockout_state_of(test::doc(json).get()).locked_until; };
  EXPECT_EQ(until(R"({"locked_until": {"$date": {"$numberLong": "1001"}}})"), 1001);
  EXPECT_FALSE(until(R"({"locked_until": null})"));
  EXPECT_FALSE(until(R"({"locked_until": 5000})"));
  EXPECT_FALSE(until(R"({"email": "a"})"));
}

}  // namespace
}  // namespace quellith::db
