#pragma once
// The service behind the connection fuzz targets: reads every body with the
// service's limit (except on "/refuse", which leaves it unread) and answers a
// small text, so both the read and the skip paths of a connection run.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "http/limits.h"
#include "http/service.h"

namespace quellith::fuzz {

class FuzzService final : public http::Service {
 public:
  boost::asio::awaitable<http::Response> handle(http::Request request) const override {
    if (request.path() == "/refuse") co_return http::text_response(415, "refused");
    std::string text = request.method + " " + request.target;
    if (request.body) {
      auto body = co_await request.body->read_all(http::kBodyLimit);
      text += body ? " len=" + std::to_string(body->size()) : " error=" + body.error().text;
    }
    http::Response response = http::text_response(200, std::move(text));
    if (request.method == "HEAD") {
      response.headers.set("content-length", std::to_string(response.body.size()));
      response.body.clear();
    }
    co_return response;
  }
};

}  // namespace quellith::fuzz
