/*
 * Turns a host and port into TCP endpoints through the system resolver, blocking the caller until
 * it answers. IPv4 and IPv6 results keep the resolver's order, and failures come back as the
 * resolver's or the system's error text.
 */
#include "util/name_resolution.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace quellith {
namespace {

struct AddrinfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}  // namespace

Result<std::vector<boost::asio::ip::tcp::endpoint>> resolve_tcp(const std::string& host, const std::string& port) {
  // An empty name would answer the loopback addresses.
  if (host.empty()) return err(std::string(::gai_strerror(EAI_NONAME)));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* raw = nullptr;
  const int status = ::getaddrinfo(host.c_str(), port.empty() ? nullptr : port.c_str(), &hints, &raw);
  // For this status the cause is in errno, so it is read before another call can change it.
  if (status == EAI_SYSTEM) return err(std::string(std::strerror(errno)));
  if (status != 0) return err(std::string(::gai_strerror(status)));
  const std::unique_ptr<addrinfo, AddrinfoDeleter> list(raw);

  std::vector<boost::asio::ip::tcp::endpoint> out;
  for (const addrinfo* at = list.get(); at != nullptr; at = at->ai_next) {
    if (at->ai_family != AF_INET && at->ai_family != AF_INET6) continue;
    boost::asio::ip::tcp::endpoint endpoint;
    // The raw address is copied straight into the endpoint's storage, so it must fit; resize()
    // then records the actual length.
    if (at->ai_addrlen > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), at->ai_addr, at->ai_addrlen);
    endpoint.resize(at->ai_addrlen);
    out.push_back(endpoint);
  }
  return out;
}

}  // namespace quellith
