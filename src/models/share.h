#pragma once
// Share: a grant from an owner to a target user of permissions on a resource,
// its document form in "shares", and its repository.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/bson_doc.h"
#include "db/collection.h"
#include "models/object_id.h"
#include "models/permission.h"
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

db::BsonDoc share_to_document(const Share& share);
Result<Share> share_from_bson(const bson_t* document);
Result<Share> share_from_bson_value(const bson_value_t& value);

class ShareRepository {
 public:
  explicit ShareRepository(db::Collection shares) : shares_(std::move(shares)) {}
  boost::asio::awaitable<Result<std::optional<ObjectId>>> create(Share share) const;
  boost::asio::awaitable<Result<std::optional<Share>>> find_by_id(ObjectId id) const;
  boost::asio::awaitable<Result<std::vector<Share>>> find_by_target(ObjectId target_user_id) const;
  boost::asio::awaitable<Result<void>> replace_by_id(Share share) const;
  boost::asio::awaitable<Result<void>> delete_by_id(ObjectId id) const;

 private:
  db::Collection shares_;
};

}  // namespace quellith
