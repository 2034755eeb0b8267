// The permission decision, tested share by share in list order.

#include "models/permission_decision.h"

#include <algorithm>
#include <optional>
#include <string>

#include "util/utf8.h"

namespace quellith {

namespace {

// The asked name as one of the five, or nothing.
std::optional<Permission> asked_permission(std::string_view name) {
  // An ill-formed text has bytes that no lower-casing turns into the
  // five ASCII names, so it matches none.
  if (!is_valid_utf8(name)) return std::nullopt;
  return permission_from_name(utf8_to_lower(name));
}

bool lists(const Share& share, Permission p) {
  return std::find(share.permissions.begin(), share.permissions.end(), p) != share.permissions.end();
}

}  // namespace

bool holds_permission(const std::vector<Share>& shares, std::string_view resource_type, const ObjectId& resource_id,
                      std::string_view permission, const std::function<Instant()>& now) {
  for (const Share& share : shares) {
    if (share.resource_type != resource_type) continue;
    if (!share.resource_id || *share.resource_id != resource_id) continue;
    if (!share.active) continue;
    if (share.expires_at && *share.expires_at < now()) continue;
    const std::optional<Permission> asked = asked_permission(permission);
    if (!asked) return false;
    if (lists(share, *asked)) return true;
    if (lists(share, Permission::admin)) return true;
  }
  return false;
}

}  // namespace quellith
