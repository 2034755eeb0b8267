#pragma once
// One HTTP/1.1 connection: requests read one after another (keep-alive and
// pipelining, answered in order), each header block read before its body, the
// body handed to the road as a BodySource it may leave unread.
//
// The in-memory overload runs the same code over beast::test::stream without
// timeouts, for tests and fuzzing.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "http/limits.h"
#include "http/service.h"

namespace quellith::http {

// Serves requests until the client closes, a limit is crossed or a request is
// malformed. `buffer` holds bytes already read from the stream.
boost::asio::awaitable<void> serve_http1(boost::asio::ip::tcp::socket stream, boost::beast::flat_buffer buffer,
                                         std::shared_ptr<const Service> service, Limits limits);

boost::asio::awaitable<void> serve_http1(boost::beast::test::stream stream, boost::beast::flat_buffer buffer,
                                         std::shared_ptr<const Service> service, Limits limits);

}  // namespace quellith::http
