// The request road, in one function, and the guard that turns a handler's
// exception (a bug) into a 500.

#include "http/road.h"

#include <exception>
#include <optional>
#include <string>

#include "middleware/cors.h"
#include "middleware/security_headers.h"
#include "middleware/trace.h"
#include "util/logging.h"

namespace quellith::http {

namespace {

// Handlers answer every failure; an exception escaping one is a bug, answered
// 500 and logged rather than ending the connection.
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

}  // namespace

boost::asio::awaitable<Response> Road::handle(Request request) const {
  const bool head = request.method == "HEAD";

  // Trace: open the span and log the start.
  middleware::RequestTrace trace(request);

  // Route: match the raw path, then the method.
  Router::Match route = router_.match(request.method, request.path());
  request.params = std::move(route.params);

  // Cross-origin: every OPTIONS request is answered here, on any path.
  std::optional<Response> preflight = middleware::cors_on_request(request);
  const bool is_preflight = preflight.has_value();
  Response response;
  if (is_preflight) {
    response = std::move(*preflight);
  } else if (route.handler) {
    // Handler: its inputs in declared order, then its own steps.
    response = co_await run_handler(*route.handler, std::move(request));
  } else {
    // Fallbacks: 404 for a path with no route, 405 for another method.
    response = empty_response(route.path_known ? 405 : 404);
  }

  // Leaving the route: answers for a known path that no handler gave name the
  // path's methods; HEAD keeps the GET answer's length and drops its body.
  const bool method_fallback = route.path_known && (is_preflight || !route.handler);
  if (method_fallback && !response.headers.contains("allow")) {
    response.headers.set("allow", std::string(route.allow));
  }
  if (head) {
    if (response.status >= 200 && response.status != 204 && response.status != 304) {
      response.headers.set("content-length", std::to_string(response.body.size()));
    }
    response.body.clear();
  }

  // Cross-origin headers on every answer but the preflight, which has its own.
  if (!is_preflight) middleware::cors_on_response(response);

  // Trace: log the finish, and the failure of a 5xx.
  trace.finish(response);

  // Security headers, outermost.
  middleware::security_headers_middleware(response);
  co_return response;
}

}  // namespace quellith::http
