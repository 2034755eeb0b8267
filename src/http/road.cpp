// The road's steps that are the same whatever its layers: the answer to a
// handler that failed and the answer leaving the route.

#include "http/road.h"

#include <exception>
#include <string>

#include "util/logging.h"

namespace quellith::http {

Response handler_failed(std::exception_ptr failure, std::string_view span) {
  std::string what;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  log::error("quellith_backend::http::road", "handler failed: " + what, span);
  return empty_response(500);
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
