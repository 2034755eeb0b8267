#pragma once
// The public account endpoints: POST "/api/auth/register" (create an account
// and sign in), POST "/api/auth/login" (sign in, with the failed-login lockout
// consulted first) and POST "/api/auth/recover-password" (a new password
// against the recovery phrase chosen at registration). Also their request
// records and the AuthResponse answer.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "config/app_state.h"
#include "http/inputs.h"
#include "http/message.h"
#include "json/record.h"
#include "validation/rules.h"

namespace quellith {

struct RegisterRequest {
  std::string email;
  std::string username;
  std::string password;
  std::optional<std::string> recovery_phrase;
};

struct LoginRequest {
  std::string email;
  std::string password;
};

struct RecoverPasswordRequest {
  std::string email;
  std::string recovery_phrase;
  std::string new_password;
};

// The success answer of registration and login.
struct AuthResponse {
  std::string token;
  std::string user_id;  // 24 lower-case hexadecimal digits
  std::string email;
  std::string username;

  // Compact JSON, keys in field order.
  std::string to_json() const;
};

}  // namespace quellith

template <>
struct quellith::json::Record<quellith::RegisterRequest> {
  static constexpr std::string_view name = "RegisterRequest";
  static constexpr auto fields = std::make_tuple(
      json::field("email", &RegisterRequest::email, validation::Email{}),
      json::field("username", &RegisterRequest::username, validation::MinLength{3}),
      json::field("password", &RegisterRequest::password, validation::MinLength{8}),
      json::field("recovery_phrase", &RegisterRequest::recovery_phrase));
};

template <>
struct quellith::json::Record<quellith::LoginRequest> {
  static constexpr std::string_view name = "LoginRequest";
  static constexpr auto fields =
      std::make_tuple(json::field("email", &LoginRequest::email, validation::Email{}),
                      json::field("password", &LoginRequest::password, validation::MinLength{1}));
};

template <>
struct quellith::json::Record<quellith::RecoverPasswordRequest> {
  static constexpr std::string_view name = "RecoverPasswordRequest";
  static constexpr auto fields = std::make_tuple(
      json::field("email", &RecoverPasswordRequest::email, validation::Email{}),
      json::field("recovery_phrase", &RecoverPasswordRequest::recovery_phrase, validation::MinLength{1}),
      json::field("new_password", &RecoverPasswordRequest::new_password, validation::MinLength{8}));
};

namespace quellith::handlers {

// POST "/api/auth/register": 201 and an AuthResponse. (`register` is a
// keyword.) Registrations of one address are serialised within the process.
boost::asio::awaitable<http::Response> register_user(AppState state, http::Json<RegisterRequest> body);

// POST "/api/auth/login": 200 and an AuthResponse, 401 for an unknown address
// or a wrong password alike, 429 while the account is locked.
boost::asio::awaitable<http::Response> login(AppState state, http::Json<LoginRequest> body);

// POST "/api/auth/recover-password": 204 with the new password saved.
boost::asio::awaitable<http::Response> recover_password(AppState state, http::Json<RecoverPasswordRequest> body);

}  // namespace quellith::handlers
