// HTTP/1.1 request framing against the real binary, over raw sockets: each
// message is read one way only (Transfer-Encoding, obs-fold, bare line feeds,
// fragments), and every byte a client sends counts against a limit, so that
// endless chunk-size lines, chunk extensions, trailers and unread bodies end
// the connection without growing the service's memory.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/raw_client.h"
#include "support/server_process.h"

namespace quellith::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kFloodBytes = 96u << 20;
constexpr std::size_t kMaxGrowth = 32u << 20;
constexpr auto kFloodTime = 60s;

// The resident size of a process in bytes, from /proc/<pid>/status.
std::optional<std::size_t> resident_bytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return std::nullopt;
}

// The status lines of every answer in a byte stream.
std::vector<std::string> status_lines(const std::string& wire) {
  std::vector<std::string> out;
  for (std::size_t at = 0; (at = wire.find("HTTP/1.1 ", at)) != std::string::npos; at += 9) {
    out.push_back(wire.substr(at, wire.find("\r\n", at) - at));
  }
  return out;
}

class RequestFraming : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<ServerProcess>(); }
  static void TearDownTestSuite() { server_.reset(); }
  static std::unique_ptr<ServerProcess> server_;
};

std::unique_ptr<ServerProcess> RequestFraming::server_;

constexpr const char* kLoginChunked =
    "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";
constexpr const char* kReadyChunked = "GET /ready HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";

// One message that the service must read once, answer and (unless it keeps
// the connection) close.
struct Exchange {
  const char* name;
  std::string request;
  std::vector<std::string> answers;  // status lines in order
  std::string body_part = "";        // found in what comes back
};

TEST_F(RequestFraming, each_message_is_read_one_way_and_refused_once_when_it_cannot_be) {
  const std::vector<Exchange> cases = {
      // A final coding other than chunked leaves the length unknown: the
      // bytes after the head must never be read as the next request.
      {"gzip", "GET /ready HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n"
               "DELETE /api/sessions/all HTTP/1.1\r\nHost: x\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}},
      {"identity", "GET /ready HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\nGET /ready HTTP/1.1\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}},
      {"xchunked", "GET /ready HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\nGET /ready HTTP/1.1\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}},
      {"empty", "GET /ready HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n\r\nGET /ready HTTP/1.1\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}},
      {"chunked_then_gzip",
       "GET /ready HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\nGET /ready HTTP/1.1\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}},
      {"chunked_twice",
       "GET /ready HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\nGET /ready HTTP/1.1\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}},
      // Chunked last, but a coding before it that the service does not decode.
      {"gzip_then_chunked",
       "GET /ready HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\nGET /ready HTTP/1.1\r\n\r\n",
       {"HTTP/1.1 501 Not Implemented"}},
      {"gzip_line_then_chunked_line",
       "GET /ready HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
       "GET /ready HTTP/1.1\r\n\r\n",
       {"HTTP/1.1 501 Not Implemented"}},
      // Already refused: both framings, or two lengths.
      {"length_and_chunked",
       "POST /ready HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}},
      {"two_lengths", "POST /ready HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       {"HTTP/1.1 400 Bad Request"}},
      // obs-fold, in any header and in the length.
      {"folded_header", "GET /ready HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n 2\r\n\r\nGET /ready HTTP/1.1\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}},
      {"folded_tab", "GET /ready HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n\t2\r\n\r\n", {"HTTP/1.1 400 Bad Request"}},
      {"folded_length",
       "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length:\r\n 2\r\n\r\n{}",
       {"HTTP/1.1 400 Bad Request"}},
      {"folded_trailer", std::string(kLoginChunked) + "2\r\n{}\r\n0\r\nX-T: a\r\n b\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}, "Failed to buffer the request body: "},
      // A bare line feed is a malformed line, not an unknown version.
      {"bare_lf", "GET /ready HTTP/1.1\nHost: x\n\n", {"HTTP/1.1 400 Bad Request"}},
      {"bare_lf_after_crlf_line", "GET /ready HTTP/1.1\r\nHost: x\n\n", {"HTTP/1.1 400 Bad Request"}},
      {"unknown_version", "GET /ready HTTP/3.0\r\nHost: x\r\n\r\n", {"HTTP/1.1 505 HTTP Version Not Supported"}},
      // Chunk-size lines and trailers have limits of their own.
      {"chunk_extension_over_its_limit",
       std::string(kLoginChunked) + "2;" + std::string(5000, 'a') + "\r\n{}\r\n0\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}, "Failed to buffer the request body: "},
      {"trailers_over_the_header_limit",
       std::string(kLoginChunked) + "2\r\n{}\r\n0\r\nX-T: " + std::string(70000, 't') + "\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}, "Failed to buffer the request body: "},
      {"trailers_within_the_limits_are_read",
       "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\n"
       "Transfer-Encoding: chunked\r\n\r\n2;ext=1\r\n{}\r\n0\r\nX-T: t\r\n\r\n",
       {"HTTP/1.1 422 Unprocessable Entity"}, "missing field `email`"},
      // The fragment is dropped before routing and before the query is read.
      {"fragment", "GET /ready#x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", {"HTTP/1.1 200 OK"},
       R"({"status":"ready"})"},
      {"fragment_hides_a_query_field",
       "POST /api/permissions/check?resource_type=a&resource_id=b#&permission=read HTTP/1.1\r\nHost: x\r\n"
       "Connection: close\r\n\r\n",
       {"HTTP/1.1 400 Bad Request"}, "Failed to deserialize query string: missing field `permission`"},
  };
  for (const Exchange& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient raw(server_->port());
    ASSERT_TRUE(raw.connected());
    raw.send(c.request);
    const std::string wire = raw.read_to_close();
    EXPECT_EQ(status_lines(wire), c.answers) << wire.substr(0, 400);
    EXPECT_TRUE(raw.closed());
    if (!c.body_part.empty()) {
      EXPECT_NE(wire.find(c.body_part), std::string::npos) << wire.substr(0, 400);
    }
  }
}

// A head, then the same piece again and again.
struct FloodCase {
  const char* name;
  std::string head;
  std::string piece;
};

TEST_F(RequestFraming, endless_framing_ends_the_connection_without_growing_memory) {
  const std::vector<FloodCase> cases = {
      {"chunk_extension", std::string(kLoginChunked) + "2;", std::string(65536, 'a')},
      {"chunk_size_digits", std::string(kLoginChunked), std::string(65536, 'f')},
      {"trailer_bytes", std::string(kLoginChunked) + "0\r\nX-Trailer: ", std::string(65536, 'a')},
      {"trailer_lines", std::string(kLoginChunked) + "0\r\n", [] {
         std::string lines;
         while (lines.size() < 65536) lines += "X-T: a\r\n";
         return lines;
       }()},
      {"skipped_chunk_extension", std::string(kReadyChunked) + "2;", std::string(65536, 'a')},
      {"skipped_chunks", kReadyChunked, "10000\r\n" + std::string(0x10000, 'a') + "\r\n"},
      {"skipped_length", "GET /ready HTTP/1.1\r\nHost: x\r\nContent-Length: 107374182400\r\n\r\n",
       std::string(65536, 'a')},
  };
  const int pid = server_->process().pid();
  for (const FloodCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::size_t> before = resident_bytes(pid);
    ASSERT_TRUE(before);
    RawClient raw(server_->port());
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.send(c.head));
    const Flood flood = raw.flood([&](std::string& next) { next = c.piece; }, kFloodBytes, kFloodTime);
    const std::optional<std::size_t> after = resident_bytes(pid);
    ASSERT_TRUE(after);
    EXPECT_TRUE(flood.peer_closed) << "sent " << flood.sent << " bytes and the connection is still open";
    const std::size_t growth = *after > *before ? *after - *before : 0;
    EXPECT_LT(growth, kMaxGrowth) << "resident size grew by " << growth << " bytes after " << flood.sent << " sent";
  }
  // And the service serves on.
  RawClient raw(server_->port());
  raw.send("GET /ready HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_lines(raw.read_to_close()), std::vector<std::string>{"HTTP/1.1 200 OK"});
}

}  // namespace
}  // namespace quellith::test
