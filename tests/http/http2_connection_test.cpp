// HTTP/2 connections (prior knowledge) over real loopback sockets: the same
// road as HTTP/1.1, many streams at once on one connection, flow-controlled
// bodies, the header list limit, garbage, stalled bodies, and streams the
// client resets while their handlers run.

#include <gtest/gtest.h>

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "http/connection_fixture.h"

namespace quellith::http {
namespace {

using testing::CurlClient;
using testing::CurlReply;
using testing::RawClient;
using testing::TestServer;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// A raw HTTP/2 client built on nghttp2's client session, for what libcurl
// will not send.
class RawH2 {
 public:
  explicit RawH2(unsigned short port) : raw_(port) {
    nghttp2_session_callbacks* cb;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_stream_close_callback(
        cb, [](nghttp2_session*, int32_t id, uint32_t code, void* user) {
          static_cast<RawH2*>(user)->closed_[id] = code;
          return 0;
        });
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        cb, [](nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
          static_cast<RawH2*>(user)->bodies_[id].append(reinterpret_cast<const char*>(data), len);
          return 0;
        });
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, [](nghttp2_session*, const nghttp2_frame* f, void* user) {
      if (f->hd.type == NGHTTP2_HEADERS) static_cast<RawH2*>(user)->answered_.push_back(f->hd.stream_id);
      return 0;
    });
    nghttp2_session_client_new(&session_, cb, this);
    nghttp2_session_callbacks_del(cb);
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~RawH2() { nghttp2_session_del(session_); }

  int32_t get(const std::string& path, std::size_t header_bytes = 0) {
    std::string big(header_bytes, 'v');
    std::vector<nghttp2_nv> nv = {nv_of(":method", "GET"), nv_of(":scheme", "http"), nv_of(":path", path),
                                  nv_of(":authority", "x")};
    // Many fields of 8 KiB each: large in total, each below HPACK's own limits.
    std::vector<std::string> names;
    for (std::size_t i = 0; i * 8192 < header_bytes; ++i) names.push_back("x-big-" + std::to_string(i));
    for (auto& n : names) nv.push_back(nv_of(n, std::string_view(big).substr(0, 8192)));
    return nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(), nullptr, nullptr);
  }

  // A POST whose body starts with `first` and then stops arriving.
  int32_t post_stalling(const std::string& path, std::string first) {
    stalled_body_ = std::move(first);
    std::vector<nghttp2_nv> nv = {nv_of(":method", "POST"), nv_of(":scheme", "http"), nv_of(":path", path),
                                  nv_of(":authority", "x")};
    nghttp2_data_provider provider{};
    provider.read_callback = [](nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t*,
                                nghttp2_data_source*, void* user) -> ssize_t {
      auto* self = static_cast<RawH2*>(user);
      if (self->stalled_body_.empty()) return NGHTTP2_ERR_DEFERRED;
      std::size_t n = std::min(length, self->stalled_body_.size());
      std::memcpy(buf, self->stalled_body_.data(), n);
      self->stalled_body_.erase(0, n);
      return static_cast<ssize_t>(n);
    };
    return nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(), &provider, nullptr);
  }

  // Resets stream `id` as a client that gives up on it (CANCEL).
  void reset(int32_t id) { nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL); }

  // Sends what is queued without waiting for anything; `after` (raw frames)
  // goes in the same write.
  void send_queued(std::string_view after = {}) { flush(after); }

  // Sends what is queued, then reads until `id` is closed or the peer is gone.
  void run_until_closed(int32_t id) {
    flush();
    while (!closed_.contains(id)) {
      std::string got = read_some();
      if (got.empty()) break;
      nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(got.data()), got.size());
      flush();
    }
  }

  // Until every stream in `ids` is closed or the peer is gone.
  void run_until_all_closed(const std::vector<int32_t>& ids) {
    for (int32_t id : ids) run_until_closed(id);
  }

  std::string body(int32_t id) const {
    auto it = bodies_.find(id);
    return it == bodies_.end() ? std::string() : it->second;
  }

  bool answered(int32_t id) const { return std::find(answered_.begin(), answered_.end(), id) != answered_.end(); }
  std::optional<uint32_t> reset_code(int32_t id) const {
    auto it = closed_.find(id);
    return it == closed_.end() ? std::nullopt : std::optional<uint32_t>(it->second);
  }

 private:
  static nghttp2_nv nv_of(std::string_view n, std::string_view v) {
    return {(uint8_t*)n.data(), (uint8_t*)v.data(), n.size(), v.size(), NGHTTP2_NV_FLAG_NONE};
  }
  void flush(std::string_view after = {}) {
    const uint8_t* data;
    ssize_t n;
    std::string out;  // the client session writes the preface itself
    while ((n = nghttp2_session_mem_send(session_, &data)) > 0) out.append(reinterpret_cast<const char*>(data), n);
    out.append(after);
    raw_.send(out);
  }
  std::string read_some() { return raw_.read_some(); }

  RawClient raw_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, uint32_t> closed_;
  std::vector<int32_t> answered_;
  std::map<int32_t, std::string> bodies_;
  std::string stalled_body_;
};

TEST(Http2Connection, serves_requests_with_version_http_2_0) {
  TestServer server;
  CurlClient client(true);
  auto first = client.request(server.url("/a?q=1"));
  auto second = client.request(server.url("/b"), "DELETE");
  EXPECT_EQ(first.code, CURLE_OK);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "GET /a?q=1 HTTP/2.0");
  EXPECT_EQ(second.body, "DELETE /b HTTP/2.0");
  EXPECT_NE(first.headers.find("HTTP/2 200"), std::string::npos);
  EXPECT_NE(first.headers.find("\r\ndate: "), std::string::npos);
  EXPECT_NE(first.headers.find("\r\ncontent-length: 19\r\n"), std::string::npos);
  EXPECT_NE(first.headers.find("\r\nx-echo-mixed: 1\r\n"), std::string::npos);
}

TEST(Http2Connection, reads_bodies_up_to_the_limit_through_flow_control) {
  TestServer server;
  CurlClient client(true);
  std::string exact(kBodyLimit, 'a');
  std::string over(kBodyLimit + 1, 'a');
  auto ok = client.request(server.url("/b"), "POST", &exact);
  EXPECT_EQ(ok.code, CURLE_OK);
  EXPECT_EQ(ok.body, "POST /b HTTP/2.0 len=2097152");
  auto refused = client.request(server.url("/b"), "POST", &over);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "Failed to buffer the request body: length limit exceeded");
  auto after = client.request(server.url("/c"), "POST", &exact);
  EXPECT_EQ(after.body, "POST /c HTTP/2.0 len=2097152");
}

TEST(Http2Connection, passes_a_head_answers_content_length_without_a_body) {
  TestServer server;
  CurlClient client(true);
  auto head = client.request(server.url("/head"), "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_NE(head.headers.find("content-length: 42"), std::string::npos) << head.headers;
}

// Each /barrier/N request waits inside the service until N of them are there
// at once, so "met" on all of them proves the streams were served together.
TEST(Http2Connection, serves_many_concurrent_streams_on_one_connection) {
  TestServer server;
  constexpr int kStreams = 60;
  RawH2 client(server.port());
  std::vector<int32_t> ids;
  for (int i = 0; i < kStreams; ++i) ids.push_back(client.get("/barrier/" + std::to_string(kStreams)));
  client.run_until_all_closed(ids);
  for (int32_t id : ids) EXPECT_EQ(client.body(id), "met") << id;

  int32_t after = client.get("/after");
  client.run_until_closed(after);
  EXPECT_EQ(client.body(after), "GET /after HTTP/2.0");
}

TEST(Http2Connection, resets_a_stream_whose_header_list_is_too_large_and_serves_the_next) {
  TestServer server;
  RawH2 client(server.port());
  int32_t big = client.get("/big", 70 * 1024);
  client.run_until_closed(big);
  EXPECT_FALSE(client.answered(big));
  ASSERT_TRUE(client.reset_code(big).has_value());
  EXPECT_NE(*client.reset_code(big), NGHTTP2_NO_ERROR);

  int32_t next = client.get("/small", 1024);
  client.run_until_closed(next);
  EXPECT_TRUE(client.answered(next));
  EXPECT_EQ(client.reset_code(next), NGHTTP2_NO_ERROR);
}

TEST(Http2Connection, closes_a_connection_that_sends_garbage_after_the_preface_and_serves_others) {
  TestServer server;
  {
    RawClient raw(server.port());
    raw.send(std::string(kPreface) + std::string("\x00\x00\x04\xff\x00\x00\x00\x00\x00garbage-garbage", 24));
    raw.read_to_close();
    EXPECT_TRUE(raw.closed());
  }
  {
    RawClient raw(server.port());
    raw.send(std::string(kPreface) + std::string(200, '\xff'));
    std::string wire = raw.read_to_close();
    EXPECT_TRUE(raw.closed());
    // A GOAWAY frame (type 7) went out before the close.
    EXPECT_NE(wire.find(std::string("\x07", 1)), std::string::npos);
  }
  CurlClient client(true);
  EXPECT_EQ(client.request(server.url("/still")).body, "GET /still HTTP/2.0");
}

// A stream whose body stops arriving is answered as a failed body read and
// reset; the connection goes on serving other streams, and a fragment never
// reaches the service.
TEST(Http2Connection, answers_and_resets_a_stalled_stream_and_serves_the_others) {
  Limits limits;
  limits.body_stall_time = std::chrono::milliseconds(200);
  TestServer server(limits);
  RawH2 client(server.port());
  int32_t stalled = client.post_stalling("/stalled", "abc");
  client.run_until_closed(stalled);
  EXPECT_TRUE(client.answered(stalled));
  EXPECT_EQ(client.body(stalled), "Failed to buffer the request body: Connection timed out");
  EXPECT_EQ(client.reset_code(stalled), std::optional<uint32_t>(NGHTTP2_NO_ERROR));

  int32_t next = client.get("/next?a=1#part");
  client.run_until_closed(next);
  EXPECT_EQ(client.body(next), "GET /next?a=1 HTTP/2.0");
}

// The handler of a reset stream runs on; when it answers, its stream is gone:
// nothing is sent for it and the connection serves the next streams.
TEST(Http2Connection, a_handler_that_finishes_after_its_stream_was_reset_answers_nothing) {
  TestServer server;
  RawH2 client(server.port());
  int32_t held = client.get("/hold");
  client.send_queued();
  ASSERT_TRUE(server.hold().wait_entered(1));

  // Frames are read in order: the answer to `during` shows the reset was read.
  client.reset(held);
  int32_t during = client.get("/during");
  client.run_until_closed(during);
  EXPECT_EQ(client.body(during), "GET /during HTTP/2.0");

  server.hold().release();
  ASSERT_TRUE(server.hold().wait_left(1));
  int32_t after = client.get("/after");
  client.run_until_closed(after);
  EXPECT_EQ(client.body(after), "GET /after HTTP/2.0");
  EXPECT_FALSE(client.answered(held));
  EXPECT_EQ(client.reset_code(held), std::optional<uint32_t>(NGHTTP2_CANCEL));
}

// A stream reset in the same read as its request: the answer, queued while
// the request was read, is dropped unsent and the connection goes on.
TEST(Http2Connection, an_answer_queued_for_a_stream_reset_in_the_same_read_is_dropped) {
  TestServer server;
  RawH2 client(server.port());
  int32_t reset = client.get("/gone");
  // RST_STREAM (CANCEL) for it, written behind the client session's back.
  const char rst[] = {0, 0, 4, 3, 0, 0, 0, 0, static_cast<char>(reset), 0, 0, 0, 8};
  client.send_queued(std::string_view(rst, sizeof rst));
  int32_t next = client.get("/next");
  client.run_until_closed(next);
  EXPECT_EQ(client.body(next), "GET /next HTTP/2.0");
  EXPECT_FALSE(client.answered(reset));
}

// Opening and resetting streams cannot pile up work: a stream counts against
// the 100 until its handler is done, reset or not; one beyond is refused
// without reaching the service, and once the handlers are done streams are
// served again.
TEST(Http2Connection, streams_reset_while_their_handlers_run_count_against_the_stream_limit) {
  TestServer server;
  RawH2 client(server.port());
  constexpr std::size_t kLimit = 100;
  ASSERT_EQ(Limits{}.h2_max_concurrent_streams, kLimit);
  std::vector<int32_t> held;
  for (std::size_t i = 0; i < kLimit; ++i) held.push_back(client.get("/hold"));
  client.send_queued();
  ASSERT_TRUE(server.hold().wait_entered(kLimit));

  for (int32_t id : held) client.reset(id);
  int32_t refused = client.get("/hold");
  client.run_until_closed(refused);
  EXPECT_FALSE(client.answered(refused));
  EXPECT_EQ(client.reset_code(refused), std::optional<uint32_t>(NGHTTP2_REFUSED_STREAM));
  EXPECT_EQ(server.hold().entered(), kLimit);

  server.hold().release();
  ASSERT_TRUE(server.hold().wait_left(kLimit));
  int32_t after = client.get("/after");
  client.run_until_closed(after);
  EXPECT_EQ(client.body(after), "GET /after HTTP/2.0");
  for (int32_t id : held) EXPECT_FALSE(client.answered(id)) << id;
}

TEST(Http2Connection, closes_an_idle_connection) {
  Limits limits;
  limits.idle_time = std::chrono::milliseconds(200);
  TestServer server(limits);
  RawClient raw(server.port());
  raw.send(std::string(kPreface) + std::string("\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9));
  raw.read_to_close();
  EXPECT_TRUE(raw.closed());
}

}  // namespace
}  // namespace quellith::http
