// Slow clients against the real binary: a thousand connections that each
// send a request head one byte every two seconds, never finishing it. While
// they are open, fresh requests over HTTP/1.1 and HTTP/2 are answered; then
// the server closes every one of them by the header-read limit (30 s from a
// request's first byte), well before the keep-alive idle time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"

namespace quellith::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kSlowClients = 1000;
constexpr auto kByteEvery = 2s;
// The header-read limit is 30 s; this leaves room for a loaded machine.
constexpr auto kClosedWithin = 45s;
// A request head that never ends: one header value growing forever.
constexpr std::string_view kHead = "GET /ready HTTP/1.1\r\nhost: slow\r\nx-slow: ";

// Room for the slow connections and the test's own descriptors.
void raise_open_file_limit() {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  ASSERT_GE(limit.rlim_cur, static_cast<rlim_t>(kSlowClients + 100)) << "the hard open-file limit is too low";
}

class SlowClient {
 public:
  explicit SlowClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~SlowClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  SlowClient(SlowClient&& other) noexcept : fd_(other.fd_), connected_(other.connected_), sent_(other.sent_) {
    other.fd_ = -1;
  }
  SlowClient(const SlowClient&) = delete;
  SlowClient& operator=(const SlowClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // The next byte of the endless head; false once the server has gone.
  bool send_next_byte() {
    const char byte = sent_ < kHead.size() ? kHead[sent_] : 'a';
    if (::send(fd_, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) return false;
    ++sent_;
    return true;
  }

  // Whether the server has closed the connection (end of stream or reset).
  bool closed_by_server() {
    char buf[256];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    received_ += static_cast<std::size_t>(n);
    return false;
  }
  // Bytes the server sent: an unfinished head has no answer.
  std::size_t received() const { return received_; }

 private:
  int fd_;
  bool connected_ = false;
  std::size_t sent_ = 0;
  std::size_t received_ = 0;
};

void expect_ready(const ServerProcess& server, HttpVersion version) {
  HttpReply r = http_request({.url = server.base_url() + "/ready", .version = version});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"status":"ready"})");
}

TEST(SlowClients, a_thousand_trickling_heads_neither_block_fresh_requests_nor_outlive_the_header_read_limit) {
  raise_open_file_limit();
  ServerProcess server;

  // Open every slow connection and send its first byte.
  std::vector<SlowClient> slow;
  slow.reserve(kSlowClients);
  for (int i = 0; i < kSlowClients; ++i) {
    slow.emplace_back(server.port());
    ASSERT_TRUE(slow.back().connected()) << "connection " << i;
    ASSERT_TRUE(slow.back().send_next_byte()) << "connection " << i;
  }
  const Clock::time_point first_bytes_sent = Clock::now();

  // Keep them trickling for a few rounds, then ask fresh questions.
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(kByteEvery);
    for (SlowClient& client : slow) ASSERT_TRUE(client.send_next_byte());
  }
  for (int i = 0; i < 10; ++i) {
    expect_ready(server, HttpVersion::http1);
    expect_ready(server, HttpVersion::http2);
  }
  // The slow ones were open all along.
  int open = 0;
  for (SlowClient& client : slow) open += client.closed_by_server() ? 0 : 1;
  EXPECT_EQ(open, kSlowClients);

  // Trickle on until the server has closed every one of them.
  std::vector<bool> closed(slow.size(), false);
  int remaining = kSlowClients;
  Clock::time_point next_byte = Clock::now() + kByteEvery;
  while (remaining > 0 && Clock::now() - first_bytes_sent < kClosedWithin) {
    std::vector<pollfd> fds;
    for (std::size_t i = 0; i < slow.size(); ++i) {
      if (!closed[i]) fds.push_back({slow[i].fd(), POLLIN | POLLRDHUP, 0});
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_byte - Clock::now());
    ::poll(fds.data(), fds.size(), static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
    const bool send_round = Clock::now() >= next_byte;
    if (send_round) next_byte += kByteEvery;
    for (std::size_t i = 0; i < slow.size(); ++i) {
      if (closed[i]) continue;
      if (slow[i].closed_by_server() || (send_round && !slow[i].send_next_byte())) {
        closed[i] = true;
        --remaining;
      }
    }
  }
  EXPECT_EQ(remaining, 0) << "connections still open " << kClosedWithin.count() << " s after their first byte";
  std::size_t answered = 0;
  for (const SlowClient& client : slow) answered += client.received() > 0 ? 1 : 0;
  EXPECT_EQ(answered, 0u) << "unfinished heads were answered";

  // And the server still serves.
  expect_ready(server, HttpVersion::http1);
  expect_ready(server, HttpVersion::http2);
}

}  // namespace
}  // namespace quellith::test
