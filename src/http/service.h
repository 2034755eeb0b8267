#pragma once
// Service: what the connections serve. Each HTTP/1.1 request and each HTTP/2
// stream becomes one Request handed to `handle`, whose Response is written
// back. What the service itself serves is a Road (road.h): the request
// layers, the route, its inputs and its handler.

#include <boost/asio/awaitable.hpp>

#include "http/message.h"

namespace quellith::http {

class Service {
 public:
  virtual ~Service() = default;
  // Never throws: every failure is an answer. HEAD answers already carry the
  // GET answer's content-length and an empty body.
  virtual boost::asio::awaitable<Response> handle(Request request) const = 0;
};

}  // namespace quellith::http
