#pragma once
// The service core's own endpoints: "/health", which pings the store, and
// "/ready", which touches nothing.

#include <boost/asio/awaitable.hpp>

#include "config/app_state.h"
#include "http/message.h"

namespace quellith::handlers {

// GET and HEAD "/health": pings the store, then answers 200
// {"status":"ok","database":"connected","timestamp":<ms>} whatever the ping said.
boost::asio::awaitable<http::Response> health_check(AppState state);

// GET "/ready": 200 {"status":"ready"}.
boost::asio::awaitable<http::Response> ready_check();

}  // namespace quellith::handlers
