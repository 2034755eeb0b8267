// The five security headers and their values, set on every answer.

#include "middleware/security_headers.h"

#include <array>
#include <string_view>
#include <utility>

namespace quellith::middleware {

namespace {

// Writes one constant table of header names and values onto each response as it leaves, whatever
// the request, the status or the per-request state.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSecurityHeaders{{
    {"x-content-type-options", "nosniff"},
    {"x-frame-options", "DENY"},
    {"x-xss-protection", "1; mode=block"},
    {"strict-transport-security", "max-age=31536000; includeSubDomains"},
    {"content-security-policy",
     "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'"},
}};

}  // namespace

void SecurityHeaders::on_response(http::Response& response, State&) const {
  // set_static keeps references, so the table must stay static; a row fewer than the declared five
  // would set an empty name.
  for (const auto& [name, value] : kSecurityHeaders) response.headers.set_static(name, value);
}

}  // namespace quellith::middleware
