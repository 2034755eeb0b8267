#pragma once
// Share: a grant from an owner to a target user of permissions on a resource,
// and its document form in "shares".

#include <optional>
#include <string>
#include <vector>

#include "models/object_id.h"
#include "models/permission.h"
#include "util/bson_doc.h"
#include "util/clock.h"
#include "util/result.h"

namespace quellith {

struct Share {
  std::optional<ObjectId> _id;
  ObjectId owner_id;
  ObjectId target_user_id;
  std::string resource_type;
  std::optional<ObjectId> resource_id;
  std::vector<Permission> permissions;
  std::optional<Instant> expires_at;
  Instant created_at = 0;
  bool active = true;

  static Share create(ObjectId owner_id, ObjectId target_user_id, std::string resource_type,
                      std::optional<ObjectId> resource_id, std::vector<Permission> permissions,
                      std::optional<Instant> expires_at);
};

BsonDoc share_to_document(const Share& share);
Result<Share> share_from_bson(const bson_t* document);
Result<Share> share_from_bson_value(const bson_value_t& value);

}  // namespace quellith
