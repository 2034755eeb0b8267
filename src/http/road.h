#pragma once
// Road: the Service the connections serve. One request's whole way, outermost
// first: security headers, request trace, cross-origin, then the route (its
// handler, or the 404/405 fallbacks), and HEAD's body dropped on the way out.

#include <boost/asio/awaitable.hpp>

#include "http/message.h"
#include "http/router.h"
#include "http/service.h"

namespace quellith::http {

class Road final : public Service {
 public:
  explicit Road(Router router) : router_(std::move(router)) {}

  boost::asio::awaitable<Response> handle(Request request) const override;

 private:
  Router router_;
};

}  // namespace quellith::http
