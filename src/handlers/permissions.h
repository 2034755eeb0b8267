#pragma once
// The permission check: POST "/api/permissions/check" asks whether the caller
// holds a named permission on one resource. The question comes in the query
// string and is echoed beside the answer exactly as decoded.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <tuple>

#include "auth/jwt.h"
#include "config/app_state.h"
#include "http/inputs.h"
#include "http/message.h"
#include "json/record.h"

namespace quellith {

struct CheckPermissionQuery {
  std::string resource_type;
  std::string resource_id;
  std::string permission;
};

struct PermissionCheckResponse {
  bool has_permission = false;
  std::string resource_type;
  std::string resource_id;
  std::string permission;

  // Compact JSON, keys in field order.
  std::string to_json() const;
};

}  // namespace quellith

template <>
struct quellith::json::Record<quellith::CheckPermissionQuery> {
  static constexpr std::string_view name = "CheckPermissionQuery";
  static constexpr auto fields = std::make_tuple(json::field("resource_type", &CheckPermissionQuery::resource_type),
                                                 json::field("resource_id", &CheckPermissionQuery::resource_id),
                                                 json::field("permission", &CheckPermissionQuery::permission));
};

namespace quellith::handlers {

// 200 and the decision; 500 when the decision fails (an identifier that does
// not parse, the store, an unreadable share).
boost::asio::awaitable<http::Response> check_permission(AppState state, http::Query<CheckPermissionQuery> query,
                                                        Claims claims);

}  // namespace quellith::handlers
