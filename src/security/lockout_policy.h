#pragma once
// The arithmetic of the account lockout, apart from the store: the count
// after one more failure, whether it locks, for how long, and whether a
// stored lock holds at an instant. All lengths are unsigned 32-bit
// minutes; subtraction and multiplication saturate, so the length never
// wraps below the bound.

#include <cstdint>
#include <optional>

#include "util/clock.h"

namespace quellith {

struct LockoutPolicy {
  std::uint32_t max_attempts;
  std::uint32_t lockout_minutes;
  std::uint32_t max_lockout_minutes;
};

struct FailureOutcome {
  std::int32_t count;         // stored as a 32-bit integer
  bool locked;                // the count, unsigned, reached max_attempts
  std::uint32_t lock_minutes; // 0 when not locked
};

// `stored` is the document's `failed_login_attempts` when it is a 32-bit
// integer; otherwise (no document, no key, another type) nothing.
FailureOutcome count_failure(std::optional<std::int32_t> stored, const LockoutPolicy& policy);

// `locked_until` for a failure at `now`: `now` plus the lock length, or
// `now` itself when not locked or the length is zero.
Instant locked_until_after(const FailureOutcome& outcome, Instant now);

// Whether a stored `locked_until` (a date-time, if the document holds one)
// is later than `now`.
bool locked_at(std::optional<Instant> locked_until, Instant now);

}  // namespace quellith
