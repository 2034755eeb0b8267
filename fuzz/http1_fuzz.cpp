// Raw bytes as the whole of what a client sends on one HTTP/1.1 connection,
// over an in-memory stream: requests, bodies, pipelining and refusals.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "fuzz_service.h"
#include "http/http1_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  static const auto service = std::make_shared<quellith::fuzz::FuzzService>();

  asio::io_context io;
  beast::test::stream client(io);
  beast::test::stream server(io);
  server.connect(client);
  server.append(std::string_view(reinterpret_cast<const char*>(data), size));
  server.close_remote();  // the client has sent everything
  asio::co_spawn(io, quellith::http::serve_http1(std::move(server), beast::flat_buffer{}, service, {}),
                 asio::detached);
  io.run();
  return 0;
}
