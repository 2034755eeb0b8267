// The permission check: hands the question to the store's decision unchanged
// and answers it with the question echoed.

#include "handlers/permissions.h"

#include <utility>

#include "handlers/error_response.h"
#include "json/writer.h"

namespace quellith {

namespace {

constexpr std::string_view kTarget = "quellith_backend::handlers::permissions";

}  // namespace

std::string PermissionCheckResponse::to_json() const {
  json::Writer w;
  w.begin_object();
  w.key("has_permission");
  w.boolean(has_permission);
  w.key("resource_type");
  w.string(resource_type);
  w.key("resource_id");
  w.string(resource_id);
  w.key("permission");
  w.string(permission);
  w.end_object();
  return w.take();
}

namespace handlers {

boost::asio::awaitable<http::Response> check_permission(AppState state, http::Query<CheckPermissionQuery> query,
                                                        Claims claims) {
  CheckPermissionQuery& q = query.value;

  // 1. The decision, with every value exactly as decoded.
  auto decided = co_await state.db().check_user_permission(std::move(claims.sub), q.resource_type, q.resource_id,
                                                         q.permission);

  // 2. A failed decision: an identifier that does not parse, the store, or
  // one of the caller's shares that cannot be read.
  if (!decided) {
    log_failure(kTarget, "Failed to check permission", decided.error(), state.log_span());
    co_return error_response(500, "failed to check permission");
  }

  // 3. The answer beside the question.
  PermissionCheckResponse answer{*decided, std::move(q.resource_type), std::move(q.resource_id),
                                 std::move(q.permission)};
  co_return http::json_response(200, answer.to_json());
}

}  // namespace handlers

}  // namespace quellith
