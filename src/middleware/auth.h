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
#include "util/result.h"

namespace quellith::middleware {

// The token of an "Authorization" value, or nothing when the value does not
// name the Bearer scheme with a non-empty token.
std::optional<std::string_view> bearer_token(std::string_view authorization);

// The refusal of the layer: 401, "www-authenticate: Bearer" and the error body.
http::Response auth_refusal(std::string_view message);

boost::asio::awaitable<Result<Claims, http::Response>> authenticate(AppState state, http::Request request);

}  // namespace quellith::middleware
