#pragma once
// Hands one HTTP/1.1 request to a service and waits for its answer, for tests
// of the road without a connection.

#include <string>
#include <utility>

#include "http/message.h"
#include "http/run_task.h"
#include "http/service.h"

namespace quellith::test {

inline http::Response send_request(const http::Service& service, std::string method, std::string target,
                                   http::Headers headers = {}) {
  http::Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.version = "HTTP/1.1";
  request.headers = std::move(headers);
  return run_task(service.handle(std::move(request)));
}

}  // namespace quellith::test
