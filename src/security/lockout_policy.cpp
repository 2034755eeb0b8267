// Lockout arithmetic on unsigned 32-bit values with saturation.

#include "security/lockout_policy.h"

#include <algorithm>
#include <limits>

namespace quellith {

namespace {

// Turns a stored failure count into the next count, a lock decision and a lock length, and then
// into instants. The FailureOutcome from count_failure goes to locked_until_after, whose result
// locked_at can later test against the clock. No state is kept here, so the caller carries the
// values from step to step.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return a > kMax - b ? kMax : a + b; }
std::uint32_t saturating_mul(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t product = static_cast<std::uint64_t>(a) * b;
  return product > kMax ? kMax : static_cast<std::uint32_t>(product);
}

}  // namespace

FailureOutcome count_failure(std::optional<std::int32_t> stored, const LockoutPolicy& policy) {
  // 32-bit two's-complement wrap: the largest count is followed by the smallest.
  const std::int32_t count =
      stored ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*stored) + 1u) : std::int32_t{1};
  // A count that wrapped to a negative number reads as 2147483648 or more, so it still exceeds a
  // small max_attempts.
  const std::uint32_t unsigned_count = static_cast<std::uint32_t>(count);
  FailureOutcome outcome{count, unsigned_count >= policy.max_attempts, 0};
  if (outcome.locked) {
    // Reaching max_attempts is step 1. With 5 attempts, 15 minutes and a cap of 60, count 5 gives
    // 15, count 7 gives 45, and count 10 gives 90, cut to 60.
    const std::uint32_t steps = saturating_add(saturating_sub(unsigned_count, policy.max_attempts), 1);
    outcome.lock_minutes = std::min(saturating_mul(steps, policy.lockout_minutes), policy.max_lockout_minutes);
  }
  return outcome;
}

Instant locked_until_after(const FailureOutcome& outcome, Instant now) {
  if (!outcome.locked || outcome.lock_minutes == 0) return now;
  // Widened before multiplying, as 71583 minutes in milliseconds exceed 32 bits.
  return now + static_cast<Instant>(outcome.lock_minutes) * 60'000;
}

// The comparison is strict, so a locked_until equal to `now` means not locked.
bool locked_at(std::optional<Instant> locked_until, Instant now) { return locked_until && *locked_until > now; }

}  // namespace quellith
