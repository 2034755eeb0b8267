#pragma once
// The permissive cross-origin layer: every origin, method and header allowed,
// no credentials flag, no maximum age. It answers every OPTIONS request itself,
// on any path; every other answer gets the origin, "vary" and expose headers.

#include <optional>

#include "http/message.h"

namespace quellith::middleware {

// The on-request step: the 200 answer to an OPTIONS request, or nothing for
// any other method (the request passes on).
std::optional<http::Response> cors_on_request(const http::Request& request);

// The on-response step for answers to requests other than OPTIONS. "vary" is
// added beside a value already present; the others replace theirs.
void cors_on_response(http::Response& response);

}  // namespace quellith::middleware
