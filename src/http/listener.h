#pragma once
// The accept loop: every connection on the listening socket is served in a
// task of its own, on its own strand, as HTTP/1.1 or — when it opens with the
// client preface "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" — as HTTP/2.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "http/limits.h"
#include "http/service.h"

namespace quellith::http {

// Accepts until the acceptor is closed. The caller co_spawns it on the
// io_context whose threads run the connections.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Service> service);
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Service> service,
                                   Limits limits);

}  // namespace quellith::http
