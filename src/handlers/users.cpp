// The account endpoints of the signed-in user. Each handler runs its steps in
// order and answers the first that ends the request; failed store and password
// operations are logged, refusals are not. Password hashing and checking run
// on the compute pool. A handler that changes the account holds the account
// lock of its address from its look-up to its save.

#include "handlers/users.h"

#include <utility>

#include "auth/password.h"
#include "handlers/compute.h"
#include "handlers/error_response.h"
#include "json/writer.h"
#include "models/object_id.h"
#include "util/logging.h"
#include "validation/validate.h"

namespace quellith {

UserProfileResponse UserProfileResponse::from(const User& user) {
  return UserProfileResponse{user._id ? user._id->to_hex() : std::string(), user.email, user.username,
                             user.created_at, user.last_active, user.email_verified};
}

std::string UserProfileResponse::to_json() const {
  json::Writer w;
  w.begin_object();
  w.key("id");
  w.string(id);
  w.key("email");
  w.string(email);
  w.key("username");
  w.string(username);
  w.key("created_at");
  w.integer(created_at);
  w.key("last_active");
  w.integer(last_active);
  w.key("email_verified");
  w.boolean(email_verified);
  w.end_object();
  return w.take();
}

UserSettingsResponse UserSettingsResponse::from(const User& user) {
  return UserSettingsResponse{user.recovery_enabled, user.email_verified};
}

std::string UserSettingsResponse::to_json() const {
  json::Writer w;
  w.begin_object();
  w.key("recovery_enabled");
  w.boolean(recovery_enabled);
  w.key("email_verified");
  w.boolean(email_verified);
  w.end_object();
  return w.take();
}

namespace handlers {
namespace {

constexpr std::string_view kTarget = "quellith_backend::handlers::users";

http::Response invalid_user_id() { return error_response(400, "invalid user ID format"); }

// The caller's stored record as the store answered it: a look-up error is
// logged under `lookup_context` and answered 500 `lookup_error`, and no such
// user is 404.
Result<User, http::Response> found_caller(const AppState& state, Result<std::optional<User>> found,
                                          std::string_view lookup_context, std::string_view lookup_error) {
  if (!found) {
    log_failure(kTarget, lookup_context, found.error(), state.log_span());
    return err(error_response(500, lookup_error));
  }
  if (!*found) return err(error_response(404, "user not found"));
  return std::move(**found);
}

// The caller's record as the authentication layer read it, answered as
// `found_caller` does; absent when `sub` is no identifier.
Result<User, http::Response> read_caller(const AppState& state, middleware::Caller caller,
                                         std::string_view lookup_context, std::string_view lookup_error) {
  if (!caller.record) return err(invalid_user_id());
  return found_caller(state, std::move(*caller.record), lookup_context, lookup_error);
}

// The caller's record, read while holding the account lock of its address,
// so that it is the state the previous change of this account left. The
// account lock is keyed by the address, which an account keeps for life: a
// first look-up learns it, a second one, under the lock, reads the record the
// handler works on. A first look-up that fails or finds no user is answered
// as it is, without the lock.
struct LockedCaller {
  KeyedLock::Guard serialised;
  User user;
};

// `id` is the caller's `sub` read as an identifier; none is refused as a `sub`
// that is no identifier. Either look-up answers as `found_caller` does,
// under "Failed to get user" and "database error".
boost::asio::awaitable<Result<LockedCaller, http::Response>> lock_caller(AppState state,
                                                                         Result<ObjectId> id) {
  constexpr std::string_view kLookupContext = "Failed to get user";
  constexpr std::string_view kLookupError = "database error";
  if (!id) co_return err(invalid_user_id());
  auto first = co_await state.db().find_user_by_id(*id);
  auto unlocked = found_caller(state, std::move(first), kLookupContext, kLookupError);
  if (!unlocked) co_return err(std::move(unlocked).error());
  KeyedLock::Guard serialised = co_await state.accounts().lock(unlocked->email);
  auto second = co_await state.db().find_user_by_id(*id);
  auto current = found_caller(state, std::move(second), kLookupContext, kLookupError);
  if (!current) co_return err(std::move(current).error());
  co_return LockedCaller{std::move(serialised), std::move(*current)};
}

// A failed save of the whole user: logged, and answered 500 `save_error`.
http::Response save_failure(const AppState& state, const std::string& cause, std::string_view save_error) {
  log_failure(kTarget, "Failed to update user", cause, state.log_span());
  return error_response(500, save_error);
}

}  // namespace

boost::asio::awaitable<http::Response> get_profile(AppState state, middleware::Caller caller) {
  // 1-4. The caller and its stored record.
  auto user = read_caller(state, std::move(caller), "Failed to get user profile", "failed to get profile");
  if (!user) co_return std::move(user).error();

  // 5. Answer.
  co_return http::json_response(200, UserProfileResponse::from(*user).to_json());
}

boost::asio::awaitable<http::Response> update_profile(AppState state, Claims claims,
                                                      http::Json<UpdateProfileRequest> body) {
  UpdateProfileRequest& request = body.value;

  // 1. Validate (before the caller is identified).
  if (auto failures = validation::validate(request); !failures.empty()) co_return validation_failure(failures);

  // 2-3. The caller and its stored record, held until saved.
  auto locked = co_await lock_caller(state, ObjectId::parse(claims.sub));
  if (!locked) co_return std::move(locked).error();
  User& user = locked->user;

  // 4. The new user name, exactly as sent; names need not be unique.
  if (request.username) user.username = std::move(*request.username);

  // 5. Save, also when nothing changed.
  if (auto saved = co_await state.db().update_user(user); !saved) {
    co_return save_failure(state, saved.error(), "failed to update profile");
  }

  // 6. Answer with the saved user.
  co_return http::json_response(200, UserProfileResponse::from(user).to_json());
}

boost::asio::awaitable<http::Response> get_settings(AppState state, middleware::Caller caller) {
  // 1-2. The caller and its stored record.
  auto user = read_caller(state, std::move(caller), "Failed to get user", "failed to get settings");
  if (!user) co_return std::move(user).error();

  // 3. Answer.
  co_return http::json_response(200, UserSettingsResponse::from(*user).to_json());
}

boost::asio::awaitable<http::Response> update_settings(AppState state, Claims claims,
                                                       http::Json<UpdateSettingsRequest> body) {
  const UpdateSettingsRequest& request = body.value;

  // 1-2. The caller and its stored record, held until saved (the body has no
  // rules).
  auto locked = co_await lock_caller(state, ObjectId::parse(claims.sub));
  if (!locked) co_return std::move(locked).error();
  User& user = locked->user;

  // 3. false removes the phrase for good; true cannot bring one back.
  if (request.recovery_enabled == false) user.remove_recovery_phrase();

  // 4. Save, whatever was asked.
  if (auto saved = co_await state.db().update_user(user); !saved) {
    co_return save_failure(state, saved.error(), "failed to update settings");
  }

  // 5. Answer with the saved user.
  co_return http::json_response(200, UserSettingsResponse::from(user).to_json());
}

boost::asio::awaitable<http::Response> change_password(AppState state, Claims claims,
                                                       http::Json<ChangePasswordRequest> body) {
  ChangePasswordRequest& request = body.value;

  // 1. Validate both passwords.
  if (auto failures = validation::validate(request); !failures.empty()) co_return validation_failure(failures);

  // 2-3. The caller and its stored record, held until saved: of several
  // changes sent with the same current password, only the first matches.
  auto locked = co_await lock_caller(state, ObjectId::parse(claims.sub));
  if (!locked) co_return std::move(locked).error();
  User& user = locked->user;

  // 4. Check the current password. A mismatch is a refusal of the
  // credentials (not counted, not audited, not logged); an unreadable stored
  // hash is a failure.
  auto matches = co_await on_compute(
      state, [&] { return PasswordService::verify_password(request.current_password, user.password_hash); });
  if (!matches) {
    log_failure(kTarget, "Failed to verify password", matches.error(), state.log_span());
    co_return error_response(500, "failed to verify password");
  }
  if (!*matches) co_return error_response(401, "invalid credentials");

  // 5. Set the new password; the token version rises by one.
  auto updated = co_await on_compute(state, [&] { return user.update_password(request.new_password); });
  if (!updated) {
    log_failure(kTarget, "Failed to hash new password", updated.error(), state.log_span());
    co_return error_response(500, "failed to update password");
  }

  // 6. Save.
  if (auto saved = co_await state.db().update_user(user); !saved) {
    co_return save_failure(state, saved.error(), "failed to update password");
  }

  // 7. Answer.
  co_return http::empty_response(204);
}

boost::asio::awaitable<http::Response> delete_account(AppState state, middleware::Caller caller) {
  // 1. Identify the caller.
  auto id = ObjectId::parse(caller.claims.sub);
  if (!id || !caller.record) co_return invalid_user_id();

  // The address keys the account lock, so that the deletion waits for a
  // change or a login in progress on the account. A failed look-up (the
  // caller's record, read with the token check) is a failed deletion; no
  // such user needs no lock.
  Result<std::optional<User>>& found = *caller.record;
  if (!found) {
    log_failure(kTarget, "Failed to delete user", found.error(), state.log_span());
    co_return error_response(500, "failed to delete account");
  }
  KeyedLock::Guard serialised;
  if (*found) serialised = co_await state.accounts().lock((*found)->email);

  // 2. Delete; no match is no failure.
  auto deleted = co_await state.db().delete_user(*id);
  if (!deleted) {
    log_failure(kTarget, "Failed to delete user", deleted.error(), state.log_span());
    co_return error_response(500, "failed to delete account");
  }

  // 3. Answer.
  co_return http::empty_response(204);
}

}  // namespace handlers
}  // namespace quellith
