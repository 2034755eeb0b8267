// The helpers the share endpoints share: client permission names and
// lifetimes in days.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "handlers/shares.h"

namespace quellith {
namespace {

using P = Permission;

TEST(ParsePermissionNames, lower_cases_drops_unknown_and_keeps_order_and_repeats) {
  struct Case {
    std::vector<std::string> names;
    std::vector<Permission> expected;
  };
  const Case cases[] = {
      {{"READ", "Write", "bogus", "read"}, {P::read, P::write, P::read}},
      {{"Admin", "READ"}, {P::admin, P::read}},
      {{"delete", "SHARE", "aDmIn"}, {P::del, P::share, P::admin}},
      {{}, {}},
      // Nothing is trimmed and nothing but the five names counts.
      {{" read", "read ", "owner", "", "reads", "del"}, {}},
      // A capital dotted I lower-cases to "i" and a combining dot, so it
      // never makes "admin"; fullwidth letters stay fullwidth.
      {{"ADM\u0130N", "\uFF52\uFF45\uFF41\uFF44"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_permission_names(c.names), c.expected) << ::testing::PrintToString(c.names);
  }
}

TEST(ShareExpiryFromDays, wraps_the_product_and_saturates_the_sum) {
  constexpr Instant kMax = std::numeric_limits<Instant>::max();
  constexpr Instant kMin = std::numeric_limits<Instant>::min();
  constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t days;
    Instant now;
    Instant expected;
  };
  const Case cases[] = {
      {0, 1'700'000'000'000, 1'700'000'000'000},
      {1, 1'700'000'000'000, 1'700'086'400'000},
      {30, 0, 2'592'000'000},
      // The last exact product, and the first that reads as negative.
      {106'751'991'167, 0, 9'223'372'036'828'800'000},
      {106'751'991'168, 0, -9'223'372'036'794'351'616},
      {106'751'991'168, 1'700'000'000'000, -9'223'370'336'794'351'616},
      // The last negative reading, then the products that wrapped around.
      {213'503'982'334, 0, -51'951'616},
      {213'503'982'335, 0, 34'448'384},
      {kU64Max, 1'000'000'000, 1'000'000'000 - 86'400'000},
      // The sum saturates at both limits.
      {106'751'991'167, 1'700'000'000'000, kMax},
      {106'751'991'168, -1'000'000'000'000, kMin},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(share_expiry_from_days(c.days, c.now), c.expected) << c.days << " days from " << c.now;
  }
}

}  // namespace
}  // namespace quellith
