// Raw bytes as the frames a client sends after the HTTP/2 preface, into one
// server session over an in-memory stream whose output is discarded.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_service.h"
#include "http/http2_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  static const auto service = std::make_shared<quellith::fuzz::FuzzService>();

  asio::io_context io;
  beast::test::stream client(io);
  beast::test::stream server(io);
  server.connect(client);
  server.append(std::string_view(reinterpret_cast<const char*>(data), size));
  server.close_remote();
  std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  asio::co_spawn(io, quellith::http::serve_http2(std::move(server), std::move(preface), service, {}), asio::detached);
  io.run();
  return 0;
}
