#pragma once
// One HTTP/2 connection without TLS (prior knowledge), served through an
// nghttp2 server session: our SETTINGS first, many concurrent streams, each
// complete request handed to the service in a task of its own, answers
// written as they come.
//
// The in-memory overload runs the same code over beast::test::stream, for
// tests and fuzzing.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include <memory>
#include <string>

#include "http/limits.h"
#include "http/service.h"

namespace quellith::http {

// Serves the connection until either side ends the session. `received` holds
// the bytes already read from the socket, the client preface included.
boost::asio::awaitable<void> serve_http2(boost::asio::ip::tcp::socket socket, std::string received,
                                         std::shared_ptr<const Service> service, Limits limits);

boost::asio::awaitable<void> serve_http2(boost::beast::test::stream stream, std::string received,
                                         std::shared_ptr<const Service> service, Limits limits);

}  // namespace quellith::http
