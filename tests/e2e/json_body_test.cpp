// Taking a JSON body end to end, on the login route: the content type is
// checked before a byte of the body is read, the body limit is exact, and an
// empty body is a parse failure at line 1 column 0.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/http_client.h"
#include "support/server_process.h"

namespace quellith::test {
namespace {

// 2 * 1024 * 1024 = 2,097,152 bytes. The limit test sends a body of exactly this size and one a
// single byte longer, so a change of the server's limit has to be made here too.
constexpr std::size_t kLimit = 2'097'152;

// One server process serves the whole suite, both protocols included, because it is held in a
// static member; only the HTTP version changes between runs, through GetParam().
class JsonBody : public ::testing::TestWithParam<HttpVersion> {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<ServerProcess>(); }
  // Destroys the server when the suite's last test has run instead of leaving it to static
  // destruction at program exit.
  static void TearDownTestSuite() { server_.reset(); }

  // The content type goes into the header as given, so a test can pair a wrong type with a valid
  // body or the reverse.
  HttpReply login(std::string content_type, std::string body) {
    return http_request({.method = "POST",
                         .url = server_->base_url() + "/api/auth/login",
                         .headers = {"content-type: " + content_type},
                         .body = std::move(body),
                         .version = GetParam()});
  }

  static std::unique_ptr<ServerProcess> server_;
};

std::unique_ptr<ServerProcess> JsonBody::server_;

// A login body padded with blanks after the object to exactly `size` bytes.
std::string padded_login(std::size_t size) {
  // JSON permits blanks after the value, so padding changes the length but not the parse. `size`
  // must not be below the object's own length, or resize would cut the object short.
  std::string body = R"({"email":"nobody@example.com","password":"not-the-password"})";
  body.resize(size, ' ');
  return body;
}

TEST_P(JsonBody, limit_is_exactly_two_mebibytes) {
  HttpReply at_limit = login("application/json", padded_login(kLimit));
  // The address is not registered here, so the exact status is left open. Not 413 means the size
  // was accepted, and not 400 means the padded body was read to its end and parsed.
  EXPECT_NE(at_limit.status, 413);
  EXPECT_NE(at_limit.status, 400) << at_limit.body;

  HttpReply over = login("application/json", padded_login(kLimit + 1));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(over.header("content-type"), "text/plain; charset=utf-8");
  // Comparing the full list of values fails both when the header is missing and when it is sent
  // twice.
  EXPECT_EQ(over.header_values("x-frame-options"), std::vector<std::string>{"DENY"});
}

TEST_P(JsonBody, content_type_is_checked_first) {
  // "{}" is well-formed JSON, so the 415 can only come from the type; even text/json is refused.
  for (const char* type : {"text/plain", "text/json", "application/xml"}) {
    SCOPED_TRACE(type);
    HttpReply r = login(type, "{}");
    EXPECT_EQ(r.status, 415);
    EXPECT_EQ(r.body, "Expected request with `Content-Type: application/json`");
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  }
  // The charset parameter does not spoil the match: the request gets as far as the parser, hence
  // 400 and not 415.
  HttpReply empty = login("application/json; charset=utf-8", "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0");
}

// The 415 comes back although the announced body was never sent: it was not
// waited for.
TEST(JsonBodyUnread, refused_content_type_is_answered_without_the_body) {
  ServerProcess server;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Used as a scope guard: it points at the local fd and its deleter closes the descriptor without
  // freeing memory. A failing ASSERT below returns early, and the socket is still closed.
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // The blank line ends the head and announces 100000 bytes of body, of which none follow. A
  // server that read the body first would wait here.
  const std::string head =
      "POST /api/auth/login HTTP/1.1\r\nhost: test\r\ncontent-type: text/plain\r\ncontent-length: 100000\r\n\r\n";
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
  // would end the test program.
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));

  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A raw socket gives no message boundaries, so the loop collects until the refusal text shows
  // up. Waiting for the connection to close could hang if the server keeps it open.
  while (answer.find("`Content-Type: application/json`") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // A timeout (0) and an error (-1) both go round again; the 200 ms step keeps the deadline
    // checked.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero means the peer closed, negative an error; whatever has arrived by then is judged below.
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 415 ")) << answer;
  EXPECT_NE(answer.find("Expected request with `Content-Type: application/json`"), std::string::npos) << answer;
}

// The last argument supplies the suffix of the test name, which then ends in /http1 or /http2
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Protocols, JsonBody, ::testing::Values(HttpVersion::http1, HttpVersion::http2),
                         [](const auto& info) { return info.param == HttpVersion::http1 ? "http1" : "http2"; });

}  // namespace
}  // namespace quellith::test
