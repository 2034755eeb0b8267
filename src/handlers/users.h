#pragma once
// The signed-in user's own account: GET and PUT "/api/users/me" (profile),
// GET and PUT "/api/users/me/settings", POST "/api/users/me/change-password"
// and DELETE "/api/users/me". Each acts for the caller named by the `sub` of
// its Claims. Also their request records and the two answer records. The
// handlers whose first store call reads the caller take the Caller instead,
// with that record read by the authentication layer's visit to the store.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "auth/jwt.h"
#include "config/app_state.h"
#include "http/inputs.h"
#include "http/message.h"
#include "json/record.h"
#include "middleware/auth.h"
#include "models/user.h"
#include "util/clock.h"
#include "validation/rules.h"

namespace quellith {

struct UpdateProfileRequest {
  std::optional<std::string> username;
};

struct UpdateSettingsRequest {
  std::optional<bool> recovery_enabled;
};

struct ChangePasswordRequest {
  std::string current_password;
  std::string new_password;
};

// The profile of a user; hashes, token version and verification fields are
// never part of it.
struct UserProfileResponse {
  std::string id;  // empty when the record has no identifier
  std::string email;
  std::string username;
  Instant created_at = 0;
  Instant last_active = 0;
  bool email_verified = false;

  static UserProfileResponse from(const User& user);
  // Compact JSON, keys in field order.
  std::string to_json() const;
};

struct UserSettingsResponse {
  bool recovery_enabled = false;
  bool email_verified = false;

  static UserSettingsResponse from(const User& user);
  std::string to_json() const;
};

}  // namespace quellith

template <>
struct quellith::json::Record<quellith::UpdateProfileRequest> {
  static constexpr std::string_view name = "UpdateProfileRequest";
  static constexpr auto fields =
      std::make_tuple(json::field("username", &UpdateProfileRequest::username, validation::MinLength{1}));
};

template <>
struct quellith::json::Record<quellith::UpdateSettingsRequest> {
  static constexpr std::string_view name = "UpdateSettingsRequest";
  static constexpr auto fields =
      std::make_tuple(json::field("recovery_enabled", &UpdateSettingsRequest::recovery_enabled));
};

template <>
struct quellith::json::Record<quellith::ChangePasswordRequest> {
  static constexpr std::string_view name = "ChangePasswordRequest";
  static constexpr auto fields = std::make_tuple(
      json::field("current_password", &ChangePasswordRequest::current_password, validation::MinLength{8}),
      json::field("new_password", &ChangePasswordRequest::new_password, validation::MinLength{8}));
};

namespace quellith::handlers {

// GET "/api/users/me": 200 and the caller's profile.
boost::asio::awaitable<http::Response> get_profile(AppState state, middleware::Caller caller);
// PUT "/api/users/me": a new user name when given; saves and answers the profile.
boost::asio::awaitable<http::Response> update_profile(AppState state, Claims claims,
                                                      http::Json<UpdateProfileRequest> body);
// DELETE "/api/users/me": 204, also when there was no such account.
boost::asio::awaitable<http::Response> delete_account(AppState state, middleware::Caller caller);
// POST "/api/users/me/change-password": 204 with the new password saved. A
// current password that does not match answers 401 "invalid credentials".
boost::asio::awaitable<http::Response> change_password(AppState state, Claims claims,
                                                       http::Json<ChangePasswordRequest> body);
// GET "/api/users/me/settings": 200 and the caller's settings.
boost::asio::awaitable<http::Response> get_settings(AppState state, middleware::Caller caller);
// PUT "/api/users/me/settings": false removes the recovery phrase for good;
// saves and answers the settings.
boost::asio::awaitable<http::Response> update_settings(AppState state, Claims claims,
                                                       http::Json<UpdateSettingsRequest> body);

}  // namespace quellith::handlers
