// The lockout arithmetic: counts, when a count locks, the lock lengths up to
// the bound, the wrap of the count, and the lock test of a stored instant.
#include "security/lockout_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace quellith {
namespace {

constexpr LockoutPolicy kService{5, 15, 1440};
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

struct Step {
  std::optional<std::int32_t> stored;
  std::int32_t count;
  bool locked;
  std::uint32_t minutes;
};

TEST(LockoutPolicy, CountsAndLockLengthsWithTheServiceValues) {
  const std::vector<Step> steps = {
      {std::nullopt, 1, false, 0},  // no document, no key or another type
      {0, 1, false, 0},
      {3, 4, false, 0},
      {4, 5, true, 15},
      {5, 6, true, 30},
      {50, 51, true, 705},
      {97, 98, true, 1410},
      {98, 99, true, 1425},
      {99, 100, true, 1440},
      {100, 101, true, 1440},
      // Past the count where 32-bit multiplication by 15 would wrap.
      {286331157, 286331158, true, 1440},
      {kMax - 1, kMax, true, 1440},
      // The count wraps to the smallest value, which unsigned is still large.
      {kMax, kMin, true, 1440},
      {-2, -1, true, 1440},
      {-1, 0, false, 0},
  };
  for (const Step& s : steps) {
    const FailureOutcome outcome = count_failure(s.stored, kService);
    const std::int64_t stored = s.stored ? *s.stored : -999;
    EXPECT_EQ(outcome.count, s.count) << stored;
    EXPECT_EQ(outcome.locked, s.locked) << stored;
    EXPECT_EQ(outcome.lock_minutes, s.minutes) << stored;
  }
}

TEST(LockoutPolicy, OtherValuesSaturateAndZeroLengthsLockUntilNow) {
  // Every count locks when the threshold is zero; the steps saturate.
  EXPECT_EQ(count_failure(-2, {0, 1, 0xFFFFFFFFu}).lock_minutes, 0xFFFFFFFFu);
  EXPECT_EQ(count_failure(0, {0, 7, 100}).lock_minutes, 14u);
  const FailureOutcome zero = count_failure(9, {5, 0, 1440});
  EXPECT_TRUE(zero.locked);
  EXPECT_EQ(zero.lock_minutes, 0u);
  EXPECT_EQ(locked_until_after(zero, 1000), 1000);
  EXPECT_EQ(locked_until_after(count_failure(2, kService), 1000), 1000);
  EXPECT_EQ(locked_until_after(count_failure(4, kService), 1000), 1000 + 15 * 60'000);
  EXPECT_EQ(locked_until_after(count_failure(-2, {0, 1, 0xFFFFFFFFu}), 0), std::int64_t{0xFFFFFFFF} * 60'000);
}

TEST(LockoutPolicy, LockedOnlyWhileTheStoredInstantLiesAhead) {
  EXPECT_TRUE(locked_at(1001, 1000));
  EXPECT_FALSE(locked_at(1000, 1000));
  EXPECT_FALSE(locked_at(999, 1000));
  EXPECT_FALSE(locked_at(std::nullopt, 1000));  // no key, null or another type
}

}  // namespace
}  // namespace quellith
