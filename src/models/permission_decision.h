#pragma once
// The permission decision over the active shares granted to one user: true
// when some share on exactly this resource type and resource identifier,
// active and not expired, holds the asked permission or admin.

#include <functional>
#include <string_view>
#include <vector>

#include "models/object_id.h"
#include "models/share.h"
#include "util/clock.h"

namespace quellith {

// `permission` is lower-cased (full Unicode) and must then be one of the
// five names, or the answer is false. `now` is read for each share with an
// expiry that is tested.
bool holds_permission(const std::vector<Share>& shares, std::string_view resource_type, const ObjectId& resource_id,
                      std::string_view permission, const std::function<Instant()>& now = now_millis);

}  // namespace quellith
