// The road's steps that are the same whatever its layers: the guarded handler
// call and the answer leaving the route.

#include "http/road.h"

#include <exception>
#include <string>

#include "util/logging.h"

namespace quellith::http {

boost::asio::awaitable<Response> run_handler(const Router::Handler& handler, Request request) {
  std::string span = request.span;
  std::string what;
  try {
    co_return co_await handler(std::move(request));
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  log::error("quellith_backend::http::road", "handler failed: " + what, span);
  co_return empty_response(500);
}

void leave_route(Response& response, const Router::Match& route, bool head_request, bool by_handler) {
  if (route.path_known && !by_handler && !response.headers.contains("allow")) {
    response.headers.set("allow", std::string(route.allow));
  }
  if (head_request) {
    if (response.status >= 200 && response.status != 204 && response.status != 304) {
      response.headers.set("content-length", std::to_string(response.body.size()));
    }
    response.body.clear();
  }
}

}  // namespace quellith::http
