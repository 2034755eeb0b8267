// The share endpoints. Each handler runs its steps in order and answers the
// first that fails; only failures of the store are logged.

#include "handlers/shares.h"

#include <utility>

#include "handlers/error_response.h"
#include "models/object_id.h"
#include "validation/validate.h"

namespace quellith {

namespace {

constexpr std::string_view kTarget = "quellith_backend::handlers::shares";

void log_store_failure(std::string_view context, const std::string& cause, std::string_view span) {
  handlers::log_failure(kTarget, context, cause, span);
}

}  // namespace

namespace handlers {

namespace {

// The first steps of PUT and DELETE: the share, the caller, the owner check.
boost::asio::awaitable<Result<Share, http::Response>> fetch_owned_share(AppState state, std::string id, std::string sub,
                                                                      const char* not_owner_message) {
  // 1. The share, whatever its active flag and expiry.
  auto found = co_await state.db().get_share(std::move(id));
  if (!found) {
    log_store_failure("Failed to get share", found.error(), state.log_span());
    co_return err(error_response(500, "failed to get share"));
  }
  if (!*found) co_return err(error_response(404, "share not found"));

  // 2. The caller.
  auto caller = ObjectId::parse(sub);
  if (!caller) co_return err(error_response(400, "invalid user ID format"));

  // 3. Only the owner may go on.
  if ((**found).owner_id != *caller) co_return err(error_response(403, not_owner_message));
  co_return std::move(**found);
}

}  // namespace

boost::asio::awaitable<http::Response> create_share(AppState state, Claims claims,
                                                    http::Json<CreateShareRequest> body) {
  CreateShareRequest& request = body.value;

  // 1. Validate the record (it declares no rules, so it always passes).
  if (auto errors = validation::validate(request); !errors.empty()) co_return validation_failure(errors);

  // 2. The target, by the address exactly as sent.
  auto target = co_await state.db().find_user_by_email(request.target_user_email);
  if (!target) {
    log_store_failure("Failed to find target user", target.error(), state.log_span());
    co_return error_response(500, "database error");
  }
  if (!*target) co_return error_response(404, "target user not found");

  // 3. A target must have been stored with an identifier.
  if (!(**target)._id) co_return error_response(500, "target user has no ID");
  const ObjectId target_id = *(**target)._id;

  // 4. The caller.
  auto owner = ObjectId::parse(claims.sub);
  if (!owner) co_return error_response(400, "invalid user ID format");

  // 5. The resource, when named.
  std::optional<ObjectId> resource_id;
  if (request.resource_id) {
    auto parsed = ObjectId::parse(*request.resource_id);
    if (!parsed) co_return error_response(400, "invalid resource_id format");
    resource_id = *parsed;
  }

  // 6. At least one of the five permissions.
  std::vector<Permission> permissions = parse_permission_names(request.permissions);
  if (permissions.empty()) {
    co_return error_response(400, "at least one valid permission is required (read, write, delete, share, admin)");
  }

  // 7. The expiry, read before the share takes its creation time.
  std::optional<Instant> expires_at;
  if (request.expires_days) expires_at = share_expiry_from_days(*request.expires_days);

  // 8. The share.
  Share share = Share::create(*owner, target_id, std::move(request.resource_type), resource_id,
                              std::move(permissions), expires_at);

  // 9. Store it.
  auto stored = co_await state.db().create_share(share);
  if (!stored) {
    log_store_failure("Failed to create share", stored.error(), state.log_span());
    co_return error_response(500, "failed to create share");
  }

  // 10. Answer it under the identifier it was stored with.
  share._id = *stored;
  co_return http::json_response(201, ShareResponse::from(share).to_json());
}

boost::asio::awaitable<http::Response> list_shares(AppState state, Claims claims) {
  // 1. The store parses the caller's identifier itself.
  auto shares = co_await state.db().list_shares_for_user(std::move(claims.sub));

  // 2. Any failure, an unusable identifier or an unreadable share included.
  if (!shares) {
    log_store_failure("Failed to list shares", shares.error(), state.log_span());
    co_return error_response(500, "failed to list shares");
  }

  // 3. The shares in the store's order.
  std::string body = "[";
  for (const Share& share : *shares) {
    if (body.size() > 1) body += ',';
    body += ShareResponse::from(share).to_json();
  }
  body += ']';
  co_return http::json_response(200, std::move(body));
}

boost::asio::awaitable<http::Response> update_share(AppState state, http::PathId id, Claims claims,
                                                    http::Json<UpdateShareRequest> body) {
  // 1-3. The share, the caller, the owner.
  auto owned = co_await fetch_owned_share(state, std::move(id.value), std::move(claims.sub),
                                          "not authorized to modify this share");
  if (!owned) co_return std::move(owned).error();
  Share share = std::move(*owned);
  UpdateShareRequest& request = body.value;

  // 4. Change what the body gives. An empty permission list is accepted, and
  // an expiry can be moved but never removed.
  if (request.permissions) share.permissions = parse_permission_names(*request.permissions);
  if (request.active) share.active = *request.active;
  if (request.expires_days) share.expires_at = share_expiry_from_days(*request.expires_days);

  // 5. Save it, also when nothing changed.
  auto saved = co_await state.db().update_share(share);
  if (!saved) {
    log_store_failure("Failed to update share", saved.error(), state.log_span());
    co_return error_response(500, "failed to update share");
  }

  // 6. The share as saved.
  co_return http::json_response(200, ShareResponse::from(share).to_json());
}

boost::asio::awaitable<http::Response> delete_share(AppState state, http::PathId id, Claims claims) {
  // 1-3. The share, the caller, the owner.
  auto owned =
      co_await fetch_owned_share(state, id.value, std::move(claims.sub), "not authorized to delete this share");
  if (!owned) co_return std::move(owned).error();

  // 4. Delete it, by the identifier text as sent.
  auto deleted = co_await state.db().delete_share(std::move(id.value));
  if (!deleted) {
    log_store_failure("Failed to delete share", deleted.error(), state.log_span());
    co_return error_response(500, "failed to delete share");
  }

  // 5. Nothing to answer.
  co_return http::empty_response(204);
}

}  // namespace handlers

}  // namespace quellith
