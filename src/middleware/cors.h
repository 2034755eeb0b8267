#pragma once
// The permissive cross-origin layer: every origin, method and header allowed,
// no credentials flag, no maximum age. It answers every OPTIONS request itself,
// on any path; every other answer gets the origin, "vary" and expose headers.

#include <optional>

#include "http/message.h"

namespace quellith::middleware {

struct CrossOrigin {
  struct State {};

  // The 200 answer to an OPTIONS request; any other request passes on.
  std::optional<http::Response> on_request(http::Request& request, State&) const;

  // On answers to requests other than OPTIONS. "vary" is added beside a value
  // already present; the others replace theirs.
  void on_response(http::Response& response, State&) const;
};

}  // namespace quellith::middleware
