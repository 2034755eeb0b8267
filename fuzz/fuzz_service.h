#pragma once
// The service behind the connection fuzz targets: reads every body with the
// service's limit (except on "/refuse", which leaves it unread) and answers a
// small text, so both the read and the skip paths of a connection run; and
// the harness that feeds a connection the fuzzer's bytes.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

// Runs `serve(stream, service)` over an in-memory stream that holds `data` as
// everything the client sends, until the connection ends.
template <class Serve>
void feed_connection(const std::uint8_t* data, std::size_t size, Serve serve) {
  static const auto service = std::make_shared<FuzzService>();
  boost::asio::io_context io;
  boost::beast::test::stream client(io);
  boost::beast::test::stream server(io);
  server.connect(client);
  server.append(std::string_view(reinterpret_cast<const char*>(data), size));
  server.close_remote();  // the client has sent everything
  boost::asio::co_spawn(io, serve(std::move(server), service), boost::asio::detached);
  io.run();
}

}  // namespace quellith::fuzz
