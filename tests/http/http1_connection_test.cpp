// HTTP/1.1 connections over real loopback sockets: keep-alive, pipelining,
// bodies read on demand, the limits, and what goes out on the wire.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "http/connection_fixture.h"

namespace quellith::http {
namespace {

using testing::CurlClient;
using testing::RawClient;
using testing::TestServer;

// Splits a byte stream of responses at their status lines.
std::vector<std::string> status_lines(const std::string& wire) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // The search resumes 9 characters on, the length of "HTTP/1.1 ", so a status line is found once.
  // An echo of a request with a body, such as "POST /b HTTP/1.1 len=4", contains the same text and
  // would be counted too, so pass this only streams without one.
  while ((at = wire.find("HTTP/1.1 ", at)) != std::string::npos) {
    out.push_back(wire.substr(at, wire.find("\r\n", at) - at));
    at += 9;
  }
  return out;
}

// Both requests go through one libcurl handle, whose reset between requests keeps its open
// connection. The connects field counts the connections a transfer opened, so 1 and then 0 shows
// that the second request travelled on the first one's socket.
TEST(Http1Connection, reuses_the_connection_for_keep_alive) {
  TestServer server;
  CurlClient client(false);
  auto first = client.request(server.url("/a?x=1"));
  auto second = client.request(server.url("/b"));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "GET /a?x=1 HTTP/1.1");
  EXPECT_EQ(second.body, "GET /b HTTP/1.1");
  EXPECT_EQ(first.connects, 1);
  EXPECT_EQ(second.connects, 0);
}

// All three requests leave in one write, before any answer is read. The body "abc" is followed at
// once by "GET", so len=3 also shows that the server stopped reading exactly at the declared
// length. Only the last request asks for a close, which is what lets read_to_close return without
// waiting for the idle time.
TEST(Http1Connection, answers_pipelined_requests_in_order) {
  TestServer server;
  RawClient raw(server.port());
  ASSERT_TRUE(raw.send(
      "GET /one HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /two HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
      "GET /three HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string wire = raw.read_to_close();
  auto one = wire.find("GET /one HTTP/1.1");
  auto two = wire.find("POST /two HTTP/1.1 len=3 body=abc");
  auto three = wire.find("GET /three HTTP/1.1");
  ASSERT_NE(one, std::string::npos) << wire;
  ASSERT_NE(two, std::string::npos) << wire;
  ASSERT_NE(three, std::string::npos) << wire;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_TRUE(raw.closed());
  EXPECT_NE(wire.find("connection: close\r\n"), std::string::npos);
}

// The chunks hold 5 and 6 bytes, "hello" and " world", which makes len=11; the extension after the
// second size is not part of the body. The request behind the zero chunk is answered only if the
// body's end was found exactly.
TEST(Http1Connection, reads_a_chunked_body) {
  TestServer server;
  RawClient raw(server.port());
  ASSERT_TRUE(raw.send(
      "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n"
      "GET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string wire = raw.read_to_close();
  EXPECT_NE(wire.find("POST /c HTTP/1.1 len=11 body=hello world"), std::string::npos) << wire;
  EXPECT_NE(wire.find("GET /next HTTP/1.1"), std::string::npos) << wire;
}

// Sizes around the limit, both framings; libcurl sends "Expect: 100-continue"
// for bodies this large, so the interim answer is exercised too.
TEST(Http1Connection, reads_bodies_up_to_the_limit_and_refuses_one_byte_more) {
  TestServer server;
  CurlClient client(false);
  std::string exact(kBodyLimit, 'a');
  std::string over(kBodyLimit + 1, 'a');
  auto ok = client.request(server.url("/b"), "POST", &exact);
  EXPECT_EQ(ok.status, 200);
  // 2097152 is 2 * 1024 * 1024, the value of kBodyLimit. The echo leaves out bodies of more than
  // 64 bytes, so only the length shows here.
  EXPECT_EQ(ok.body, "POST /b HTTP/1.1 len=2097152");
  // The header callback also receives the header lines of interim answers, so the 100 stands in
  // the same text as the final status.
  EXPECT_NE(ok.headers.find("HTTP/1.1 100 Continue"), std::string::npos);

  auto refused = client.request(server.url("/b"), "POST", &over);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "Failed to buffer the request body: length limit exceeded");

  // With this header libcurl sends no Content-Length, so the server learns the size only by
  // counting the chunks as they arrive.
  auto chunked_ok = client.request(server.url("/b"), "POST", &exact, {"Transfer-Encoding: chunked"});
  EXPECT_EQ(chunked_ok.body, "POST /b HTTP/1.1 len=2097152");
  auto chunked_over = client.request(server.url("/b"), "POST", &over, {"Transfer-Encoding: chunked"});
  EXPECT_EQ(chunked_over.status, 413);
}

// The first body is exactly 20 bytes and reads like a request line: 18 characters of "GET /evil
// HTTP/1.1" plus CR LF. If the server took unread body bytes for the next request, /evil would be
// echoed or a fourth answer would appear. The second body does the same with a 4-byte chunk
// holding "GET ".
TEST(Http1Connection, skips_an_unread_body_before_the_next_pipelined_request) {
  TestServer server;
  RawClient raw(server.port());
  ASSERT_TRUE(raw.send(
      "POST /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\nGET /evil HTTP/1.1\r\n"
      "POST /refuse HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nGET \r\n0\r\n\r\n"
      "GET /after HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string wire = raw.read_to_close();
  auto lines = status_lines(wire);
  ASSERT_EQ(lines.size(), 3u) << wire;
  EXPECT_EQ(lines[0], "HTTP/1.1 415 Unsupported Media Type");
  EXPECT_EQ(lines[1], "HTTP/1.1 415 Unsupported Media Type");
  EXPECT_EQ(lines[2], "HTTP/1.1 200 OK");
  EXPECT_NE(wire.find("GET /after HTTP/1.1"), std::string::npos);
  EXPECT_EQ(wire.find("/evil"), std::string::npos);
}

// The declared 5000000 bytes exceed the limit of 2097152, and only 4 of them are ever sent. The
// request does not ask for a close, so both the header and the closed socket are the server's own
// decision, made without waiting for the rest.
TEST(Http1Connection, closes_after_refusing_a_body_larger_than_the_limit_unread) {
  TestServer server;
  RawClient raw(server.port());
  ASSERT_TRUE(raw.send("POST /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000\r\n\r\nxxxx"));
  std::string wire = raw.read_to_close();
  EXPECT_EQ(status_lines(wire), std::vector<std::string>{"HTTP/1.1 415 Unsupported Media Type"});
  EXPECT_NE(wire.find("connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(raw.closed());
}

TEST(Http1Connection, sends_100_continue_only_when_the_body_is_read) {
  TestServer server;
  {
    RawClient raw(server.port());
    ASSERT_TRUE(raw.send("POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
    // The client has sent only the head at this point. The interim answer must arrive before the
    // body does, otherwise both sides would wait for each other.
    EXPECT_EQ(raw.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(raw.send("body"));
    EXPECT_NE(raw.read_until("body=body").find("POST /b HTTP/1.1 len=4 body=body"), std::string::npos);
  }
  {
    // Refused unread: no interim answer, and the connection is not kept, since
    // the client may or may not send the body it held back.
    RawClient raw(server.port());
    ASSERT_TRUE(raw.send("POST /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
    std::string wire = raw.read_to_close();
    EXPECT_EQ(wire.find("100 Continue"), std::string::npos);
    EXPECT_EQ(status_lines(wire), std::vector<std::string>{"HTTP/1.1 415 Unsupported Media Type"});
    EXPECT_TRUE(raw.closed());
  }
}

// One request that the server must turn down. The name becomes the suffix of the generated test's
// name, so it has to be unique and made of letters, digits and underscores.
struct Refusal {
  const char* name;
  std::string request;
  const char* status_line;
};

class Http1Refusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(Http1Refusal, answers_and_closes) {
  TestServer server;
  RawClient raw(server.port());
  // The result is not asserted, because the server may answer and close while a long request is
  // still being written.
  raw.send(GetParam().request);
  std::string wire = raw.read_to_close();
  EXPECT_EQ(status_lines(wire), std::vector<std::string>{GetParam().status_line}) << wire.substr(0, 200);
  // The empty body tells these refusals from answers of the echo service, which carries a text in
  // its 400 and 413 answers.
  EXPECT_NE(wire.find("content-length: 0\r\n"), std::string::npos);
  EXPECT_NE(wire.find("connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(raw.closed());
}

// The limit on the request line leaves out its CR LF. In line_just_over_8k, "GET /" is 5
// characters, the filler 8179 and " HTTP/1.1" 9, together 8193, one more than 8192. The single big
// header has 66000 bytes against 65536 for the whole block.
INSTANTIATE_TEST_SUITE_P(
    Limits, Http1Refusal,
    ::testing::Values(
        Refusal{"malformed_header", "GET / HTTP/1.1\r\nBad Header\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        Refusal{"garbage", "\x01\x02\x03 nonsense\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        Refusal{"line_just_over_8k", "GET /" + std::string(8192 - 13, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
        Refusal{"line_far_over_8k", "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
        Refusal{"header_block_over_64k",
                "GET / HTTP/1.1\r\n" + std::string("X-Big: ") + std::string(66000, 'b') + "\r\n\r\n",
                "HTTP/1.1 431 Request Header Fields Too Large"},
        Refusal{"many_headers_over_64k",
                [] {
                  std::string r = "GET / HTTP/1.1\r\n";
                  // Each line is at most 41 bytes, but 2000 of them come to 80890, so it is their
                  // sum that passes 65536.
                  for (int i = 0; i < 2000; ++i) r += "X-H" + std::to_string(i) + ": " + std::string(30, 'v') + "\r\n";
                  return r + "\r\n";
                }(),
                "HTTP/1.1 431 Request Header Fields Too Large"},
        Refusal{"http_2_0_request_line", "GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Http1Connection, request_line_of_exactly_8k_is_served) {
  TestServer server;
  RawClient raw(server.port());
  std::string target = "/" + std::string(8192 - 14, 'a');  // "GET " + target + " HTTP/1.1" = 8192
  raw.send("GET " + target + " HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_lines(raw.read_to_close()), std::vector<std::string>{"HTTP/1.1 200 OK"});
}

// A bad chunk is a fault of the body, found only when the road reads it: the
// road answers it as a transport failure and the connection closes.
TEST(Http1Connection, a_malformed_chunk_fails_the_body_read_and_closes) {
  TestServer server;
  RawClient raw(server.port());
  // "zz" is not a hexadecimal chunk size, so the server cannot tell where this body ends. The GET
  // behind it must therefore stay unanswered, which the single status line below confirms.
  raw.send("POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nGET /next HTTP/1.1\r\n\r\n");
  std::string wire = raw.read_to_close();
  EXPECT_EQ(status_lines(wire), std::vector<std::string>{"HTTP/1.1 400 Bad Request"}) << wire;
  EXPECT_NE(wire.find("Failed to buffer the request body: "), std::string::npos);
  EXPECT_TRUE(raw.closed());
}

TEST(Http1Connection, writes_lower_case_header_names_and_a_date) {
  TestServer server;
  RawClient raw(server.port());
  raw.send("GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string wire = raw.read_to_close();
  std::string head = wire.substr(0, wire.find("\r\n\r\n"));
  std::size_t at = head.find("\r\n") + 2;
  int fields = 0;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    // The head was cut before its blank line, so the last field has no CR LF after it and ends
    // with the string.
    if (end == std::string::npos) end = head.size();
    std::string name = head.substr(at, head.find(':', at) - at);
    for (char c : name) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << name;
    ++fields;
    at = end + 2;
  }
  // A lower bound on the count keeps the loop above from passing without having looked at any
  // field.
  EXPECT_GE(fields, 4);
  EXPECT_NE(head.find("x-echo-mixed: 1"), std::string::npos);
  // This checks the shape alone: a weekday that does not fit the date would still match. The
  // leading CR LF ties the name to the start of a line.
  std::regex date("\r\ndate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                  "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT");
  EXPECT_TRUE(std::regex_search(head, date)) << head;
}

TEST(Http1Connection, passes_a_head_answers_content_length_without_a_body) {
  TestServer server;
  RawClient raw(server.port());
  raw.send("HEAD /head HTTP/1.1\r\nHost: x\r\n\r\nGET /then HTTP/1.1\r\nConnection: close\r\n\r\n");
  std::string wire = raw.read_to_close();
  std::size_t end_of_head = wire.find("\r\n\r\n");
  ASSERT_NE(end_of_head, std::string::npos);
  EXPECT_NE(wire.substr(0, end_of_head).find("content-length: 42"), std::string::npos);
  // The next answer follows the head directly.
  EXPECT_EQ(wire.substr(end_of_head + 4, 15), "HTTP/1.1 200 OK");
}

// The status line says HTTP/1.1 even to a 1.0 client, which is why status_lines finds these
// answers, while the echoed "HTTP/1.0" is not counted. In the second part only the first request
// asks to be kept, so the connection ends after the second.
TEST(Http1Connection, http_1_0_closes_unless_asked_to_keep_alive) {
  TestServer server;
  {
    RawClient raw(server.port());
    raw.send("GET /old HTTP/1.0\r\n\r\n");
    std::string wire = raw.read_to_close();
    EXPECT_NE(wire.find("GET /old HTTP/1.0"), std::string::npos);
    EXPECT_TRUE(raw.closed());
  }
  {
    RawClient raw(server.port());
    raw.send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.0\r\n\r\n");
    std::string wire = raw.read_to_close();
    EXPECT_NE(wire.find("connection: keep-alive\r\n"), std::string::npos);
    EXPECT_EQ(status_lines(wire).size(), 2u) << wire;
  }
}

// The times, shortened: a silent client, one that dribbles its head, and a
// body that stops halfway (answered by the road as a transport failure).
TEST(Http1Connection, enforces_idle_header_and_body_times) {
  // The server takes its limits when it is constructed, so they must be set before that.
  Limits limits;
  limits.idle_time = std::chrono::milliseconds(200);
  limits.header_read_time = std::chrono::milliseconds(300);
  limits.body_stall_time = std::chrono::milliseconds(200);
  TestServer server(limits);
  {
    RawClient idle(server.port());
    EXPECT_EQ(idle.read_to_close(), "");
    EXPECT_TRUE(idle.closed());
  }
  {
    RawClient slow(server.port());
    std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    bool cut = false;
    // A byte every 20 ms never leaves the 200 ms idle time unused, so only the 300 ms for the
    // whole head can end this, after about 15 bytes. Once the 33 characters of the head are out,
    // the "a"s extend a header value that never finishes. A send that fails shows the cut; 200
    // rounds bound the wait to about 4 s.
    for (int i = 0; i < 200 && !cut; ++i) {
      cut = !slow.send(i < static_cast<int>(head.size()) ? head.substr(i, 1) : "a");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(slow.read_to_close(), "");
    EXPECT_TRUE(slow.closed());
  }
  {
    RawClient stalled(server.port());
    // Three of the ten declared bytes arrive. The read gives up after 200 ms without more, and the
    // service turns that error into the 400.
    stalled.send("POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
    std::string wire = stalled.read_to_close();
    EXPECT_EQ(status_lines(wire), std::vector<std::string>{"HTTP/1.1 400 Bad Request"});
    EXPECT_NE(wire.find("Failed to buffer the request body: Connection timed out"), std::string::npos) << wire;
    EXPECT_TRUE(stalled.closed());
  }
  {
    // Keep-alive: the idle time is re-armed after each answer.
    RawClient kept(server.port());
    kept.send("GET /1 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(kept.read_until("HTTP/1.1").find("HTTP/1.1 200"), std::string::npos);
    // The request did not ask for a close, so this returns only when the idle time runs out.
    kept.read_to_close();
    EXPECT_TRUE(kept.closed());
  }
}

}  // namespace
}  // namespace quellith::http
