// What the share endpoints have in common: the answer record of a share,
// the permission names that clients send, and lifetimes given in days.

#include <limits>

#include "handlers/shares.h"
#include "json/writer.h"
#include "util/utf8.h"

namespace quellith {

namespace {

// Turns a stored Share into client JSON in two steps, from() for the values and to_json() for the
// text, and turns client permission names and day counts into values a share stores. Only the
// one-argument expiry overload reads the clock.
constexpr std::uint64_t kMillisPerDay = 86'400'000;

}  // namespace

ShareResponse ShareResponse::from(const Share& share) {
  ShareResponse out;
  out.id = share._id ? share._id->to_hex() : std::string();
  out.target_user_id = share.target_user_id.to_hex();
  out.resource_type = share.resource_type;
  if (share.resource_id) out.resource_id = share.resource_id->to_hex();
  out.permissions.reserve(share.permissions.size());
  for (Permission p : share.permissions) out.permissions.emplace_back(permission_name(p));
  out.expires_at = share.expires_at;
  out.created_at = share.created_at;
  out.active = share.active;
  return out;
}

std::string ShareResponse::to_json() const {
  const ShareResponse& share = *this;
  json::Writer w;
  w.begin_object();
  w.key("id");
  w.string(share.id);
  w.key("target_user_id");
  w.string(share.target_user_id);
  w.key("resource_type");
  w.string(share.resource_type);
  w.key("resource_id");
  // The key is written even without a value, as null, so the object always has the same eight
  // keys; expires_at does likewise.
  if (share.resource_id) {
    w.string(*share.resource_id);
  } else {
    w.null();
  }
  w.key("permissions");
  w.begin_array();
  for (const std::string& name : share.permissions) w.string(name);
  w.end_array();
  w.key("expires_at");
  if (share.expires_at) {
    w.integer(*share.expires_at);
  } else {
    w.null();
  }
  w.key("created_at");
  w.integer(share.created_at);
  w.key("active");
  w.boolean(share.active);
  w.end_object();
  return w.take();
}

// The result may be empty: create_share answers 400 then, while update_share stores the empty
// list.
std::vector<Permission> parse_permission_names(const std::vector<std::string>& names) {
  std::vector<Permission> out;
  for (const std::string& name : names) {
    if (auto p = permission_from_name(utf8_to_lower(name))) out.push_back(*p);
  }
  return out;
}

Instant share_expiry_from_days(std::uint64_t days, Instant now) {
  // The product wraps around unchecked; its bits are read as a signed count.
  const auto offset = static_cast<std::int64_t>(days * kMillisPerDay);
  Instant sum = 0;
  // Overflow needs both operands to have the same sign, so the sign of offset picks the limit.
  // With 106751991167 days, offset is 9223372036828800000, only 25975807 below the maximum, so a
  // present-day `now` in milliseconds overflows and the maximum is returned.
  if (__builtin_add_overflow(now, offset, &sum)) {
    return offset > 0 ? std::numeric_limits<Instant>::max() : std::numeric_limits<Instant>::min();
  }
  return sum;
}

Instant share_expiry_from_days(std::uint64_t days) { return share_expiry_from_days(days, now_millis()); }

}  // namespace quellith
