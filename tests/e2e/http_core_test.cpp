// The request road end to end: the real binary and development store, over
// HTTP/1.1 and HTTP/2 with prior knowledge. Fallbacks and their "allow"
// values, OPTIONS, the security and cross-origin headers, HEAD, the health,
// readiness and session answers, the request trace, and the two protocols
// giving the same answers.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/layer_headers.h"
#include "support/server_process.h"

namespace quellith::test {
namespace {

using namespace std::chrono_literals;

// Replies are compared with this text byte for byte, so a change in key order or spacing fails the
// tests even where the JSON means the same.
constexpr const char* kSessions =
    R"({"message":"Session management requires authentication middleware integration","sessions":[]})";
constexpr const char* kRevoked = R"({"message":"Session revocation requires authentication middleware integration"})";


// Runs every TEST_P below once per protocol. The server is made once for the suite and shared by
// both protocols' runs, so a test here must leave it as it found it. Tests that stop the store or
// read the log start a ServerProcess of their own instead.
class HttpCore : public ::testing::TestWithParam<HttpVersion> {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<ServerProcess>(); }
  static void TearDownTestSuite() { server_.reset(); }

  HttpReply send(std::string method, std::string path, std::vector<std::string> headers = {}) {
    HttpReply r = http_request(
        {.method = std::move(method), .url = server_->base_url() + path, .headers = std::move(headers), .version = GetParam()});
    // The version is checked on the reply, not just asked for. Without this, a client that fell
    // back to HTTP/1.1 would let the HTTP/2 runs pass without testing HTTP/2.
    EXPECT_EQ(r.http_version, GetParam() == HttpVersion::http2 ? "2" : "1.1");
    return r;
  }

  static std::unique_ptr<ServerProcess> server_;
};

// A static member that is not inline needs this one definition outside the class. It stays null
// until SetUpTestSuite runs, and TearDownTestSuite resets it so that the server does not live on
// until static destruction.
std::unique_ptr<ServerProcess> HttpCore::server_;

// Checks the headers that every route, fallback and error shares. Each is compared as the full
// list of its values with a list of one, so a header that is sent twice fails just as a missing
// one does.
void expect_layer_headers(const HttpReply& r) {
  for (const auto& [name, value] : kSecurityHeaders) {
    EXPECT_EQ(r.header_values(name), std::vector<std::string>{std::string(value)}) << name;
  }
  EXPECT_EQ(r.header_values("access-control-allow-origin"), std::vector<std::string>{"*"});
  EXPECT_EQ(r.header_values("vary"), std::vector<std::string>{std::string(kVary)});
  // HTTP/2 requires header names in lower case. HTTP/1.1 does not, but the same spelling is
  // demanded there, so that the two protocols' replies can be compared directly.
  for (const auto& [name, value] : r.headers) {
    for (char ch : name) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << "header name not in lower case: " << name;
  }
}

TEST_P(HttpCore, fallbacks_answer_404_and_405_with_the_paths_methods) {
  struct Case {
    const char* method;
    const char* path;
    long status;
    const char* allow;  // "" for none
  };
  // Paths match exactly: another letter case or a trailing slash gives 404, not 405. DELETE on
  // "/api/sessions/" is a 404 too, so an empty session id does not reach the revoke route. A known
  // path with a wrong method gives 405 and names the methods that path does take, as with GET on
  // "/api/sessions/all", where just DELETE is allowed.
  for (const Case& c : std::vector<Case>{
           {"GET", "/nowhere", 404, ""},
           {"GET", "/Health", 404, ""},
           {"GET", "/health/", 404, ""},
           {"DELETE", "/api/sessions/", 404, ""},
           {"POST", "/health", 405, "GET,HEAD"},
           {"PUT", "/ready", 405, "GET,HEAD"},
           {"POST", "/api/sessions", 405, "GET,HEAD"},
           {"GET", "/api/sessions/all", 405, "DELETE"},
           {"PATCH", "/api/sessions/x1", 405, "DELETE"},
       }) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    HttpReply r = send(c.method, c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, "");
    // A missing header and an empty one both compare equal to "", so the 404 rows accept either.
    EXPECT_EQ(r.header("allow").value_or(""), c.allow);
    EXPECT_EQ(r.header_values("access-control-expose-headers"), std::vector<std::string>{"*"});
    expect_layer_headers(r);
  }
}

TEST_P(HttpCore, options_is_answered_on_any_path) {
  for (const char* path : {"/health", "/nowhere", "/api/sessions/x1"}) {
    for (bool with_origin : {false, true}) {
      SCOPED_TRACE(std::string(path) + (with_origin ? " with origin" : ""));
      std::vector<std::string> headers;
      // These two headers make the request a browser's preflight. The expectations below are the
      // same with and without them, so the answer may not depend on whether an origin was sent.
      if (with_origin) headers = {"origin: https://app.example", "access-control-request-method: DELETE"};
      HttpReply r = send("OPTIONS", path, headers);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.header("access-control-allow-methods"), "*");
      EXPECT_EQ(r.header("access-control-allow-headers"), "*");
      // Expose-headers belongs to ordinary replies, where the fallback test expects "*"; an
      // OPTIONS reply must leave it out.
      EXPECT_FALSE(r.header("access-control-expose-headers"));
      EXPECT_FALSE(r.header("access-control-allow-credentials"));
      EXPECT_FALSE(r.header("access-control-max-age"));
      expect_layer_headers(r);
    }
  }
  // The 200 does not depend on the route, but "allow" does: a known path lists its methods, and an
  // unknown one has no such header at all.
  EXPECT_EQ(send("OPTIONS", "/health").header("allow"), "GET,HEAD");
  EXPECT_EQ(send("OPTIONS", "/api/sessions/x1").header("allow"), "DELETE");
  EXPECT_FALSE(send("OPTIONS", "/nowhere").header("allow"));
}

TEST_P(HttpCore, health_ready_and_session_answers) {
  HttpReply ready = send("GET", "/ready");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, R"({"status":"ready"})");
  EXPECT_EQ(ready.header("content-type"), "application/json");
  expect_layer_headers(ready);

  HttpReply health = send("GET", "/health");
  EXPECT_EQ(health.status, 200);
  // Just the start of the body is compared, since the timestamp after it differs from call to
  // call.
  EXPECT_TRUE(health.body.starts_with(R"({"status":"ok","database":"connected","timestamp":)")) << health.body;
  EXPECT_EQ(health.header("content-type"), "application/json");

  HttpReply sessions = send("GET", "/api/sessions");
  EXPECT_EQ(sessions.status, 200);
  EXPECT_EQ(sessions.body, kSessions);

  // "%zz" is not a valid percent escape, yet it is accepted like any other id. What the route
  // refuses is an id that is not UTF-8 once decoded, as the "%FF" case below shows.
  for (const char* path : {"/api/sessions/all", "/api/sessions/x1", "/api/sessions/%zz", "/api/sessions/0123"}) {
    SCOPED_TRACE(path);
    HttpReply revoked = send("DELETE", path);
    EXPECT_EQ(revoked.status, 200);
    EXPECT_EQ(revoked.body, kRevoked);
    expect_layer_headers(revoked);
  }

  // "%FF" decodes to the single byte 0xFF, which can never occur in UTF-8. The refusal is plain
  // text, unlike the JSON of the other answers, and still carries the shared headers.
  HttpReply bad = send("DELETE", "/api/sessions/%FF");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Invalid URL: Invalid UTF-8 in `id`");
  EXPECT_EQ(bad.header("content-type"), "text/plain; charset=utf-8");
  expect_layer_headers(bad);
}

TEST_P(HttpCore, head_carries_the_get_length_and_no_body) {
  for (const char* path : {"/health", "/api/sessions", "/ready"}) {
    SCOPED_TRACE(path);
    HttpReply get = send("GET", path);
    HttpReply head = send("HEAD", path);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    // The length must be that of the body GET would send, although HEAD sends none. For "/health"
    // the two replies are made at different moments, so this relies on both timestamps printing at
    // the same length.
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
    EXPECT_EQ(head.header("content-type"), "application/json");
    expect_layer_headers(head);
  }
}

// The same requests over both protocols: the same statuses, headers (date
// aside) and bodies. /health is left out: its body holds the time.
TEST(HttpCoreProtocols, http1_and_http2_answer_alike) {
  ServerProcess server;
  struct Req {
    const char* method;
    const char* path;
  };
  for (const Req& q : std::vector<Req>{{"GET", "/ready"},
                                       {"HEAD", "/ready"},
                                       {"GET", "/api/sessions"},
                                       {"DELETE", "/api/sessions/all"},
                                       {"DELETE", "/api/sessions/%FF"},
                                       {"GET", "/nowhere"},
                                       {"POST", "/health"},
                                       {"OPTIONS", "/health"}}) {
    SCOPED_TRACE(std::string(q.method) + " " + q.path);
    auto fetch = [&](HttpVersion v) {
      HttpReply r = http_request({.method = q.method, .url = server.base_url() + q.path, .version = v});
      // The clock may tick between the two requests, so "date" could differ without any fault in
      // the service.
      std::erase_if(r.headers, [](const auto& h) { return h.first == "date"; });
      return r;
    };
    HttpReply h1 = fetch(HttpVersion::http1);
    HttpReply h2 = fetch(HttpVersion::http2);
    EXPECT_EQ(h1.status, h2.status);
    EXPECT_EQ(h1.body, h2.body);
    EXPECT_EQ(h1.headers, h2.headers);
  }
}

TEST(HttpCoreTrace, logs_each_request_and_failures_only_for_5xx) {
  ServerProcess server;
  HttpReply r = http_request({.method = "GET", .url = server.base_url() + "/nowhere?x=1"});
  ASSERT_EQ(r.status, 404);
  Process& p = server.process();
  // Over HTTP/1.1 the request line holds just the path and query, so the span's URI has no scheme
  // or host. The query is kept in it.
  const std::string span = "request{method=GET uri=/nowhere?x=1 version=HTTP/1.1}";
  auto started = p.wait_for_line(Stream::out, contains(span + ": quellith_backend::http::trace: started processing request"), 10s);
  EXPECT_TRUE(started) << p.stdout_text();
  auto finished = p.wait_for_line(Stream::out, contains("finished processing request latency="), 10s);
  ASSERT_TRUE(finished) << p.stdout_text();
  EXPECT_NE(finished->find(span), std::string::npos) << *finished;
  EXPECT_NE(finished->find(" ms status=404"), std::string::npos) << *finished;
  // This comes after the wait for the "finished" line on purpose: by then the 404 has been logged
  // to its end, so the absence of a failure line means something. A 4xx does not count as a failed
  // response.
  EXPECT_EQ(p.stdout_text().find("response failed"), std::string::npos);

  // Over HTTP/2 the request URI is built from the scheme, authority and path;
  // a fragment is never part of it.
  HttpReply h2 = http_request({.url = server.base_url() + "/ready?a=1", .version = HttpVersion::http2});
  ASSERT_EQ(h2.status, 200);
  EXPECT_TRUE(p.wait_for_line(
      Stream::out, contains("request{method=GET uri=" + server.base_url() + "/ready?a=1 version=HTTP/2.0}"), 10s))
      << p.stdout_text();
}

// "/health" keeps answering "connected" after the store has gone, once its
// ping has failed; a route that needs the store then fails with a 500.
TEST(HttpCoreHealth, answers_ok_while_the_store_is_down) {
  // This test kills its store, so it cannot use the server shared by HttpCore.
  ServerProcess server;
  ASSERT_EQ(http_request({.url = server.base_url() + "/health"}).status, 200);
  ASSERT_TRUE(server.process().wait_for_line(Stream::err, equals("[MongoDB] Health check: OK"), 10s));

  ::kill(-server.store().pid(), SIGKILL);
  // One call goes out as GET over HTTP/1.1 and the other as HEAD over HTTP/2. HEAD has to ping the
  // store as well, or the count of two failed pings below would not be reached.
  for (HttpVersion v : {HttpVersion::http1, HttpVersion::http2}) {
    HttpReply r = http_request({.method = v == HttpVersion::http1 ? "GET" : "HEAD",
                                .url = server.base_url() + "/health",
                                .version = v});
    EXPECT_EQ(r.status, 200);
    if (v == HttpVersion::http1) {
      EXPECT_TRUE(r.body.starts_with(R"({"status":"ok","database":"connected","timestamp":)")) << r.body;
    }
  }
  // Both answers came after their pings had failed. The lines were written
  // before the answers, but the reader thread may not have taken them in yet.
  auto failed_pings = [&] {
    std::size_t n = 0;
    for (const auto& line : server.process().lines(Stream::err)) {
      if (line.starts_with("[MongoDB] Health check: FAILED - ")) ++n;
    }
    return n;
  };
  // Polls for at most 100 times 50 ms, about five seconds, and stops early at two lines. The exact
  // comparison after it also fails if more pings than the two requests were logged as failed.
  for (int i = 0; i < 100 && failed_pings() < 2; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(failed_pings(), 2u) << server.process().stderr_text();

  // A store failure behind a handler is a 500, which the trace reports.
  Process& p = server.process();
  // Must be checked before the login below, which does log a failure. The two health answers were
  // 200 despite their failed pings, so the trace has nothing to report yet.
  EXPECT_EQ(p.stdout_text().find("response failed"), std::string::npos);
  // The body is well-formed JSON with both fields and the matching content type, so the request
  // gets as far as the user lookup, and it is the lookup that fails.
  HttpReply login = http_request({.method = "POST",
                                  .url = server.base_url() + "/api/auth/login",
                                  .headers = {"content-type: application/json"},
                                  .body = R"({"email":"a@example.com","password":"secret"})"});
  EXPECT_EQ(login.status, 500);
  auto failure = p.wait_for_line(Stream::out, contains("response failed"), 10s);
  ASSERT_TRUE(failure) << p.stdout_text();
  EXPECT_NE(failure->find("ERROR"), std::string::npos) << *failure;
  // The match pins the order of span, module, message and classification, and stops at "latency="
  // because the time taken varies.
  EXPECT_NE(failure->find("request{method=POST uri=/api/auth/login version=HTTP/1.1}: "
                          "quellith_backend::http::trace: response failed "
                          "classification=Status code: 500 Internal Server Error latency="),
            std::string::npos)
      << *failure;

  // The handler's own failure line stands inside the request's span.
  auto logged = p.wait_for_line(Stream::out, contains("quellith_backend::handlers::auth: Failed to find user: "), 10s);
  ASSERT_TRUE(logged) << p.stdout_text();
  // Having the span in front ties the handler's message to its request, so the cause of a 500 can
  // be found beside the trace's own line.
  EXPECT_NE(logged->find("ERROR request{method=POST uri=/api/auth/login version=HTTP/1.1}: "
                         "quellith_backend::handlers::auth: Failed to find user: "),
            std::string::npos)
      << *logged;
}

// The last argument names the runs, giving test names that end in "/http1" and "/http2" where the
// default would be "/0" and "/1". GoogleTest requires these names to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Protocols, HttpCore, ::testing::Values(HttpVersion::http1, HttpVersion::http2),
                         [](const auto& info) { return info.param == HttpVersion::http1 ? "http1" : "http2"; });

}  // namespace
}  // namespace quellith::test
