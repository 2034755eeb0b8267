// Cross-origin headers: the OPTIONS answer and the headers on every other one.
// Every name and value is a constant, which the answer only refers to.

#include "middleware/cors.h"

#include <string_view>

namespace quellith::middleware {

namespace {

constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

}  // namespace

std::optional<http::Response> CrossOrigin::on_request(http::Request& request, State&) const {
  if (request.method != "OPTIONS") return std::nullopt;
  http::Response response = http::empty_response(200);
  response.headers.set_static("access-control-allow-origin", "*");
  response.headers.add_static("vary", kVary);
  response.headers.set_static("access-control-allow-methods", "*");
  response.headers.set_static("access-control-allow-headers", "*");
  return response;
}

void CrossOrigin::on_response(http::Response& response, State&) const {
  response.headers.set_static("access-control-allow-origin", "*");
  response.headers.add_static("vary", kVary);
  response.headers.set_static("access-control-expose-headers", "*");
}

}  // namespace quellith::middleware
