#pragma once
// Session endpoints that hold the place of session management: they keep no
// sessions, read nothing and change nothing, and answer fixed messages.

#include <boost/asio/awaitable.hpp>

#include "config/app_state.h"
#include "http/inputs.h"
#include "http/message.h"

namespace quellith::handlers {

// GET "/api/sessions".
boost::asio::awaitable<http::Response> get_sessions(AppState state);
// DELETE "/api/sessions/:id"; the identifier is neither checked nor looked up.
boost::asio::awaitable<http::Response> revoke_session(AppState state, http::PathId id);
// DELETE "/api/sessions/all".
boost::asio::awaitable<http::Response> revoke_all_sessions(AppState state);

}  // namespace quellith::handlers
