#pragma once
// The accept loop: every connection on the listening socket is served in a
// task of its own, on an executor that runs its handlers one at a time (an
// io_context run by one thread), as HTTP/1.1 or — when it opens with the
// client preface "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" — as HTTP/2.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>

#include "http/limits.h"
#include "http/service.h"

namespace quellith::http {

// The executor for the next connection; it must run that connection's
// handlers one at a time.
using ConnectionExecutors = std::function<boost::asio::any_io_executor()>;

// Accepts until the acceptor is closed, each connection on the executor that
// `next_executor` answers (as one io_context per thread, taken in turn).
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Service> service,
                                   Limits limits, ConnectionExecutors next_executor);

}  // namespace quellith::http
