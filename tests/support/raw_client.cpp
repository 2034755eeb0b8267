/*
 * Talks raw bytes to a server on the loopback address over one blocking TCP socket. The
 * constructor connects and the destructor closes. In between, a read that gets no bytes records in
 * `closed_` whether the peer ended the connection or the wait merely ran out. A flood alternates
 * sends with reads that do not wait, and what it reads goes to `received_`, so later read calls do
 * not return it.
 */
#include "support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace quellith::test {

RawClient::RawClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{5, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

RawClient::~RawClient() { ::close(fd_); }

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawClient::drain_answer() {
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      received_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

Flood RawClient::flood(const std::function<void(std::string& next)>& next, std::size_t budget,
                       std::chrono::milliseconds time) {
  Flood flood;
  const auto until = std::chrono::steady_clock::now() + time;
  std::string piece;
  std::string_view left;
  while (flood.sent < budget && std::chrono::steady_clock::now() < until) {
    // Draining before each send keeps the answers from filling the buffers, where a server blocked
    // on writing would stop reading.
    if (!drain_answer()) {
      flood.peer_closed = true;
      break;
    }
    if (left.empty()) {
      next(piece);
      // `left` points into `piece`, so `next` may refill it only once `left` is empty. The cut
      // keeps to the budget: with 100000 bytes allowed and pieces of 65536, the second is cut to
      // 34464.
      left = std::string_view(piece).substr(0, budget - flood.sent);
    }
    ssize_t n = ::send(fd_, left.data(), left.size(), MSG_NOSIGNAL);
    if (n > 0) {
      flood.sent += static_cast<std::size_t>(n);
      left.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // EAGAIN is the send timeout here; the same bytes are tried again until `time` has passed.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    flood.peer_closed = true;  // EPIPE or ECONNRESET
    break;
  }
  if (!flood.peer_closed) flood.peer_closed = !drain_answer();
  return flood;
}

std::string RawClient::read_to_close() { return read_until({}); }

std::string RawClient::read_until(std::string_view needle) {
  std::string out;
  char buf[65536];
  // Searching all of `out` finds a needle split across two reads; bytes that arrived behind it are
  // returned too.
  while (needle.empty() || out.find(needle) == std::string::npos) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = n == 0 || errno == ECONNRESET;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string RawClient::read_some() {
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    closed_ = n == 0 || errno == ECONNRESET;
    return {};
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace quellith::test
