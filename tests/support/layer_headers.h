// The headers the request layers set on every answer, as clients see them:
// the five security headers in their order, and the cross-origin "vary" value.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace quellith::test {

inline const std::vector<std::pair<std::string_view, std::string_view>> kSecurityHeaders = {
    {"x-content-type-options", "nosniff"},
    {"x-frame-options", "DENY"},
    {"x-xss-protection", "1; mode=block"},
    {"strict-transport-security", "max-age=31536000; includeSubDomains"},
    {"content-security-policy",
     "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'"},
};

inline constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

}  // namespace quellith::test
