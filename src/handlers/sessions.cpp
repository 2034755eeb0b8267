// The fixed answers of the session endpoints.

#include "handlers/sessions.h"

namespace quellith::handlers {

namespace {

// Answers constant JSON with status 200 and awaits nothing. Both revocation handlers share this
// text.
constexpr const char* kRevocationMessage =
    R"({"message":"Session revocation requires authentication middleware integration"})";

}  // namespace

boost::asio::awaitable<http::Response> get_sessions(AppState) {
  co_return http::json_response(
      200, R"({"message":"Session management requires authentication middleware integration","sessions":[]})");
}

// The identifier is unused, yet `bind` still runs `http::path_id` for it first, and an error there
// is answered instead of this message.
boost::asio::awaitable<http::Response> revoke_session(AppState, http::PathId) {
  co_return http::json_response(200, kRevocationMessage);
}

boost::asio::awaitable<http::Response> revoke_all_sessions(AppState) {
  co_return http::json_response(200, kRevocationMessage);
}

}  // namespace quellith::handlers
