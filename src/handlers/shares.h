#pragma once
// The share endpoints: POST and GET "/api/shares" (grant permissions to a user
// named by e-mail address, list the active grants made to the caller) and PUT
// and DELETE "/api/shares/:id" (the owner changes or removes a grant). Also
// the request records, the answer record ShareResponse, and the two helpers
// both sides use: permission names from clients, and lifetimes in days.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "auth/jwt.h"
#include "config/app_state.h"
#include "http/inputs.h"
#include "http/message.h"
#include "json/record.h"
#include "models/permission.h"
#include "models/share.h"
#include "util/clock.h"

namespace quellith {

struct CreateShareRequest {
  std::string target_user_email;
  std::string resource_type;
  std::optional<std::string> resource_id;
  std::vector<std::string> permissions;
  std::optional<std::uint64_t> expires_days;
};

struct UpdateShareRequest {
  std::optional<std::vector<std::string>> permissions;
  std::optional<bool> active;
  std::optional<std::uint64_t> expires_days;
};

// The answer form of a share; the owner is never part of it.
struct ShareResponse {
  std::string id;  // empty when the share has none
  std::string target_user_id;
  std::string resource_type;
  std::optional<std::string> resource_id;
  std::vector<std::string> permissions;
  std::optional<Instant> expires_at;
  Instant created_at = 0;
  bool active = true;

  static ShareResponse from(const Share& share);
  // Compact JSON, keys in field order.
  std::string to_json() const;
};

// The client's permission names: each lower-cased (full Unicode), matched
// exactly against the five names, the others dropped; order and repeats kept.
std::vector<Permission> parse_permission_names(const std::vector<std::string>& names);

// `now` plus `days` days: the product wraps in 64 bits and is read as signed,
// the sum saturates at the limits of a signed 64-bit count.
Instant share_expiry_from_days(std::uint64_t days, Instant now);
Instant share_expiry_from_days(std::uint64_t days);

}  // namespace quellith

template <>
struct quellith::json::Record<quellith::CreateShareRequest> {
  static constexpr std::string_view name = "CreateShareRequest";
  static constexpr auto fields = std::make_tuple(
      json::field("target_user_email", &CreateShareRequest::target_user_email),
      json::field("resource_type", &CreateShareRequest::resource_type),
      json::field("resource_id", &CreateShareRequest::resource_id),
      json::field("permissions", &CreateShareRequest::permissions),
      json::trailing_field("expires_days", &CreateShareRequest::expires_days));
};

template <>
struct quellith::json::Record<quellith::UpdateShareRequest> {
  static constexpr std::string_view name = "UpdateShareRequest";
  static constexpr auto fields = std::make_tuple(json::field("permissions", &UpdateShareRequest::permissions),
                                                 json::trailing_field("active", &UpdateShareRequest::active),
                                                 json::trailing_field("expires_days", &UpdateShareRequest::expires_days));
};

namespace quellith::handlers {

// POST "/api/shares": 201 and the new share.
boost::asio::awaitable<http::Response> create_share(AppState state, Claims claims,
                                                    http::Json<CreateShareRequest> body);
// GET "/api/shares": 200 and the caller's active shares as target.
boost::asio::awaitable<http::Response> list_shares(AppState state, Claims claims);
// PUT "/api/shares/:id": 200 and the changed share; only its owner may.
boost::asio::awaitable<http::Response> update_share(AppState state, http::PathId id, Claims claims,
                                                    http::Json<UpdateShareRequest> body);
// DELETE "/api/shares/:id": 204; only its owner may.
boost::asio::awaitable<http::Response> delete_share(AppState state, http::PathId id, Claims claims);

}  // namespace quellith::handlers
