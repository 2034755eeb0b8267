#pragma once
// RawClient: a blocking loopback TCP socket for byte-exact HTTP edge cases.
// Every receive and send waits at most five seconds, so a test never hangs.
//
//   RawClient raw(server.port());
//   raw.send("GET /ready HTTP/1.1\r\nHost: x\r\n\r\n");
//   std::string wire = raw.read_until("\r\n\r\n");
//   Flood f = raw.flood([](std::string& next) { next.assign(65536, 'a'); }, 96 << 20, 60s);

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quellith::test {

// How a flood of bytes ended.
struct Flood {
  std::size_t sent = 0;     // bytes the kernel took
  bool peer_closed = false;  // the server ended the connection (reset or end of stream)
};

class RawClient {
 public:
  explicit RawClient(int port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  // False when the server has closed or reset the connection.
  bool send(std::string_view bytes);

  // Sends what `next` fills in, again and again, until `budget` bytes are
  // sent, the server ends the connection, or `time` has passed. A send the
  // server does not take within the socket's timeout is tried again until
  // then; what the server answers meanwhile is read and kept (`received`).
  Flood flood(const std::function<void(std::string& next)>& next, std::size_t budget, std::chrono::milliseconds time);

  // Everything until the server closes (or the 5 s guard expires).
  std::string read_to_close();
  // Reads until `needle` has arrived (or the connection ends; an empty
  // needle: until then).
  std::string read_until(std::string_view needle);
  // One read: what arrived, empty once the connection has ended.
  std::string read_some();

  // Whether the last read ended because the server closed the connection.
  bool closed() const { return closed_; }
  // What the server sent during floods.
  const std::string& received() const { return received_; }

 private:
  // Reads without waiting; false once the server has ended the connection.
  bool drain_answer();

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

}  // namespace quellith::test
