// Cross-origin headers: the OPTIONS answer and the headers on every other one.

#include "middleware/cors.h"

#include <string>
#include <string_view>

namespace quellith::middleware {

namespace {

constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

}  // namespace

std::optional<http::Response> CrossOrigin::on_request(http::Request& request, State&) const {
  if (request.method != "OPTIONS") return std::nullopt;
  http::Response response = http::empty_response(200);
  response.headers.set("access-control-allow-origin", "*");
  response.headers.add("vary", std::string(kVary));
  response.headers.set("access-control-allow-methods", "*");
  response.headers.set("access-control-allow-headers", "*");
  return response;
}

void CrossOrigin::on_response(http::Response& response, State&) const {
  response.headers.set("access-control-allow-origin", "*");
  response.headers.add("vary", std::string(kVary));
  response.headers.set("access-control-expose-headers", "*");
}

}  // namespace quellith::middleware
