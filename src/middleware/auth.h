#pragma once
// The authentication layer: reads the access token of a request, verifies it
// and answers the caller's Claims, or the 401 refusal that ends the request.
// The route inputs call it at the claims position, so rejections of earlier
// inputs answer first and a refused token leaves the JSON body unread.
//
// A token is taken from "Authorization: Bearer <token>" (scheme in any case).
// Beyond the token's own checks (form, HS256, signature, claims, exp), a token
// whose `sub` names a stored user must carry that user's stored
// `token_version`, so every new password ends the older tokens. Refusals are
// not logged.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "auth/jwt.h"
#include "config/app_state.h"
#include "http/message.h"
#include "models/user.h"
#include "util/result.h"

namespace quellith::middleware {

// The token of an "Authorization" value, or nothing when the value does not
// name the Bearer scheme with a non-empty token.
std::optional<std::string_view> bearer_token(std::string_view authorization);

// The refusal of the layer: 401, "www-authenticate: Bearer" and the error body.
http::Response auth_refusal(std::string_view message);

// The caller of a route whose handler reads the caller's stored record first:
// the claims, and the record as the store answered it, read in the same visit
// to the store as the revocation check (two requests, one hand-off). The
// record is absent when `sub` is no identifier, so nothing was read.
struct Caller {
  Claims claims;
  std::optional<Result<std::optional<User>>> record;
};

// The token's own checks (form, HS256, signature, claims, exp): the claims,
// or the refusal. Sends nothing to the store.
Result<Claims, http::Response> verify_token(const AppState& state, const http::Request& request);

// The revocation check of what `verify_token` answered: the claims, or the
// refusal (the one of `verify_token`, or "token revoked").
boost::asio::awaitable<Result<Claims, http::Response>> authenticate(AppState state,
                                                                    Result<Claims, http::Response> verified);

// The same check, answering the Caller with its stored record.
boost::asio::awaitable<Result<Caller, http::Response>> authenticate_caller(AppState state,
                                                                          Result<Claims, http::Response> verified);

}  // namespace quellith::middleware
