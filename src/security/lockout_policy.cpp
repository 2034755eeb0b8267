// Lockout arithmetic on unsigned 32-bit values with saturation.

#include "security/lockout_policy.h"

#include <algorithm>
#include <limits>

namespace quellith {

namespace {

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return a > kMax - b ? kMax : a + b; }
std::uint32_t saturating_mul(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t product = static_cast<std::uint64_t>(a) * b;
  return product > kMax ? kMax : static_cast<std::uint32_t>(product);
}

// The caller owns the iterator: libbson declares its 128-byte alignment on the
// bson_iter_t typedef, which a template argument such as std::optional's drops.
bool find_key(const bson_t* document, const char* key, bson_iter_t& iter) {
  return document != nullptr && bson_iter_init_find(&iter, document, key);
}

}  // namespace

FailureOutcome count_failure(std::optional<std::int32_t> stored, const LockoutPolicy& policy) {
  // 32-bit two's-complement wrap: the largest count is followed by the smallest.
  const std::int32_t count =
      stored ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*stored) + 1u) : std::int32_t{1};
  const std::uint32_t unsigned_count = static_cast<std::uint32_t>(count);
  FailureOutcome outcome{count, unsigned_count >= policy.max_attempts, 0};
  if (outcome.locked) {
    const std::uint32_t steps = saturating_add(saturating_sub(unsigned_count, policy.max_attempts), 1);
    outcome.lock_minutes = std::min(saturating_mul(steps, policy.lockout_minutes), policy.max_lockout_minutes);
  }
  return outcome;
}

Instant locked_until_after(const FailureOutcome& outcome, Instant now) {
  if (!outcome.locked || outcome.lock_minutes == 0) return now;
  return now + static_cast<Instant>(outcome.lock_minutes) * 60'000;
}

std::optional<std::int32_t> stored_attempts(const bson_t* document) {
  bson_iter_t iter;
  if (!find_key(document, "failed_login_attempts", iter) || !BSON_ITER_HOLDS_INT32(&iter)) return std::nullopt;
  return bson_iter_int32(&iter);
}

bool locked_at(const bson_t* document, Instant now) {
  bson_iter_t iter;
  if (!find_key(document, "locked_until", iter) || !BSON_ITER_HOLDS_DATE_TIME(&iter)) return false;
  return bson_iter_date_time(&iter) > now;
}

}  // namespace quellith
