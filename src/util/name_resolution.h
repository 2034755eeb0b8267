#pragma once
// Resolving a host name and port for a TCP listener with the operating
// system's resolver (getaddrinfo), answering its own error texts.

#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <vector>

#include "util/result.h"

namespace quellith {

// The TCP addresses of `host` and `port` (a service name or decimal text), in
// the order the resolver gives them. Blocks: call it off the I/O threads. A
// failure answers the resolver's message ("Name or service not known"), or
// the system error's text when the resolver reports one.
Result<std::vector<boost::asio::ip::tcp::endpoint>> resolve_tcp(const std::string& host, const std::string& port);

}  // namespace quellith
