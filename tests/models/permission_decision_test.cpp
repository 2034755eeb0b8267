// The permission decision over a user's shares, without a store.
#include "models/permission_decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quellith {
namespace {

// Hands lists of shares to holds_permission and checks whether the named permission is granted.
// The share helper builds one that matches the request by default, cases change single properties
// of it, and decide supplies a fixed clock. A share counts if it is active, unexpired and equal in
// type and resource, and lists the permission or admin. One such share in the list is enough.
const ObjectId kUser = *ObjectId::parse("bbbbbbbbbbbbbbbbbbbbbbbb");
const ObjectId kResource = *ObjectId::parse("cccccccccccccccccccccccc");
const ObjectId kOther = *ObjectId::parse("cccccccccccccccccccccccd");
constexpr Instant kNow = 1'700'000'000'000;

Share share(std::vector<Permission> permissions, std::string type = "doc", std::optional<ObjectId> resource = kResource,
            std::optional<Instant> expires_at = std::nullopt, bool active = true) {
  Share s = Share::create(*ObjectId::parse("aaaaaaaaaaaaaaaaaaaaaaaa"), kUser, std::move(type), resource,
                          std::move(permissions), expires_at);
  // Share::create makes an active share, so an inactive one is obtained by changing the flag
  // afterwards.
  s.active = active;
  return s;
}

bool decide(const std::vector<Share>& shares, const std::string& permission, const std::string& type = "doc",
            const ObjectId& resource = kResource) {
  return holds_permission(shares, type, resource, permission, [] { return kNow; });
}

TEST(PermissionDecision, AdminGrantsEveryNameButNoOther) {
  const std::vector<Share> shares = {share({Permission::admin})};
  for (const char* name : {"read", "write", "delete", "share", "admin", "READ", "Delete", "aDmIn"}) {
    EXPECT_TRUE(decide(shares, name)) << name;
  }
  // Admin helps only with a known name. "del" is the enumerator, not the stored name, and the last
  // text holds a dotted capital I, which does not match the plain letter when case is ignored.
  for (const char* name : {"bogus", " read", "read ", "", "del", "WRİTE"}) {
    EXPECT_FALSE(decide(shares, name)) << name;
  }
}

struct Case {
  const char* name;
  std::vector<Share> shares;
  std::string permission;
  bool granted;
};

TEST(PermissionDecision, TableOfCases) {
  // The expiry is inclusive: kNow still grants and kNow - 1 does not. The mismatch and inactive
  // cases carry admin, so the permission list cannot be the cause of their refusal.
  const std::vector<Case> cases = {
      {"no shares", {}, "read", false},
      {"listed permission", {share({Permission::write})}, "write", true},
      {"unlisted permission", {share({Permission::write, Permission::share})}, "read", false},
      {"empty permission list", {share({})}, "read", false},
      {"expiry at this millisecond", {share({Permission::read}, "doc", kResource, kNow)}, "read", true},
      {"expired a millisecond ago", {share({Permission::read}, "doc", kResource, kNow - 1)}, "read", false},
      {"expiry ahead", {share({Permission::read}, "doc", kResource, kNow + 1)}, "read", true},
      {"no resource identifier", {share({Permission::admin}, "doc", std::nullopt)}, "read", false},
      {"other resource identifier", {share({Permission::admin}, "doc", kOther)}, "read", false},
      {"type differs in case", {share({Permission::admin}, "Doc")}, "read", false},
      {"type with a blank", {share({Permission::admin}, "doc ")}, "read", false},
      {"inactive", {share({Permission::admin}, "doc", kResource, std::nullopt, false)}, "read", false},
      {"a later share grants",
       {share({Permission::read}, "doc", kResource, kNow - 1), share({Permission::write}), share({Permission::read})},
       "read",
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(decide(c.shares, c.permission), c.granted) << c.name;
}

TEST(PermissionDecision, TheClockIsReadForEachShareWithAnExpiry) {
  int reads = 0;
  const auto clock = [&reads] {
    ++reads;
    return kNow;
  };
  // A share without an expiry has nothing to compare with the time, so the clock stays untouched.
  EXPECT_TRUE(holds_permission({share({Permission::read})}, "doc", kResource, "read", clock));
  EXPECT_EQ(reads, 0);
  EXPECT_FALSE(holds_permission({share({Permission::read}, "doc", kResource, kNow - 5),
                                 share({Permission::read}, "doc", kResource, kNow - 6)},
                                "doc", kResource, "read", clock));
  // Both shares have expired, so the search goes through the whole list and reads the clock once
  // per share.
  EXPECT_EQ(reads, 2);
}

}  // namespace
}  // namespace quellith
