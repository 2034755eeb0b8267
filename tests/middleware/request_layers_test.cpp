// The three request layers in their order around a fake route table: every
// kind of answer through all of them, OPTIONS, and the headers they join or
// replace.

#include "http/road.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "http/inputs.h"
#include "http/send_request.h"
#include "middleware/cors.h"
#include "middleware/security_headers.h"
#include "middleware/trace.h"
#include "support/layer_headers.h"

namespace quellith::middleware {
namespace {

using boost::asio::awaitable;
using test::send_request;
using http::empty_response;
using http::json_response;
using http::Request;
using http::Response;
using http::Router;
using http::text_response;

using Road = http::Road<SecurityHeaders, RequestTrace, CrossOrigin>;

// The layers are handed over in the order of the Road template arguments. SecurityHeaders comes
// first and its headers end up last in the answer, so it acts on the way out after the others.
Road fake_road() {
  Router r;
  r.add("GET", "/ok", [](Request) -> awaitable<Response> { co_return json_response(200, R"({"a":1})"); });
  r.add("POST", "/ok", [](Request) -> awaitable<Response> { co_return json_response(201, "{}"); });
  r.add("GET", "/fail", [](Request) -> awaitable<Response> { co_return json_response(500, R"({"error":"x"})"); });
  r.add("GET", "/throws", [](Request) -> awaitable<Response> {
    // The co_return below is not reached, but it makes the lambda a coroutine. The exception
    // therefore comes out when the awaitable is awaited and not when the handler is called.
    throw std::runtime_error("bug");
    co_return empty_response(200);
  });
  r.add("GET", "/vary", [](Request) -> awaitable<Response> {
    Response res = text_response(200, "v");
    // Set by the handler so that the tests can tell joining from replacing: this value is kept
    // next to the layer's own, the other two are overwritten.
    res.headers.set("vary", "accept-encoding");
    res.headers.set("x-frame-options", "SAMEORIGIN");  // replaced on the way out
    res.headers.set("access-control-allow-origin", "https://a.example");
    co_return res;
  });
  r.add("DELETE", "/items/:id", [](Request req) -> awaitable<Response> {
    auto id = http::path_id(req);
    // The error held by id is itself a Response and is sent as it stands; "/items/%FF" gets its
    // 400 this way, after the raw path has matched the route.
    if (!id) co_return std::move(id).error();
    co_return text_response(200, *id);
  });
  return Road(std::move(r), SecurityHeaders{}, RequestTrace{}, CrossOrigin{});
}

// Gathers repeated fields in order, so comparing with a one-element list proves both the value and
// that the header appears once. Names are compared exactly, hence the lower case in the callers.
std::vector<std::string> values(const Response& res, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& f : res.headers.fields()) {
    if (f.name == name) out.emplace_back(f.value);
  }
  return out;
}

using test::kSecurityHeaders;
using test::kVary;

TEST(RequestLayers, every_answer_carries_each_security_header_once) {
  const Road road = fake_road();
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
  };
  // The rows cover a handler's answer, HEAD through GET, both fallbacks, a thrown exception turned
  // into 500 and an error from path_id. OPTIONS gives 200 even for "/nowhere", where GET gives
  // 404.
  const std::vector<Case> cases = {
      {"GET", "/ok", 200},        {"HEAD", "/ok", 200},         {"GET", "/nowhere", 404},
      {"PUT", "/ok", 405},        {"OPTIONS", "/ok", 200},      {"OPTIONS", "/nowhere", 200},
      {"GET", "/fail", 500},      {"GET", "/throws", 500},      {"GET", "/vary", 200},
      {"DELETE", "/items/%FF", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Response res = send_request(road, c.method, c.target);
    EXPECT_EQ(res.status, c.status);
    for (const auto& [name, value] : kSecurityHeaders) {
      EXPECT_EQ(values(res, name), std::vector<std::string>{std::string(value)}) << name;
    }
    // The security headers are the last five, in their order.
    const auto& fields = res.headers.fields();
    // Must hold before the loop below: size() is unsigned, so with fewer than five fields the
    // subtraction would wrap round to a huge index.
    ASSERT_GE(fields.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(fields[fields.size() - 5 + i].name, kSecurityHeaders[i].first);
    EXPECT_EQ(values(res, "access-control-allow-origin"), std::vector<std::string>{"*"});
  }
}

// No handler runs for PATCH, so these headers can only come from the layer around the router.
TEST(RequestLayers, fallbacks_carry_the_cross_origin_headers) {
  Response other = send_request(fake_road(), "PATCH", "/ok");
  EXPECT_EQ(other.status, 405);
  EXPECT_EQ(values(other, "access-control-expose-headers"), std::vector<std::string>{"*"});
  EXPECT_EQ(values(other, "vary"), std::vector<std::string>{std::string(kVary)});
}

TEST(RequestLayers, options_is_answered_by_the_cross_origin_layer_on_any_path) {
  const Road road = fake_road();
  for (const char* path : {"/ok", "/nowhere", "/items/1"}) {
    SCOPED_TRACE(path);
    Response res = send_request(road, "OPTIONS", path);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(values(res, "access-control-allow-origin"), std::vector<std::string>{"*"});
    EXPECT_EQ(values(res, "vary"), std::vector<std::string>{std::string(kVary)});
    EXPECT_EQ(values(res, "access-control-allow-methods"), std::vector<std::string>{"*"});
    EXPECT_EQ(values(res, "access-control-allow-headers"), std::vector<std::string>{"*"});
    // Ordinary answers do carry the expose header, as the test above shows; an answer to OPTIONS
    // leaves it out.
    EXPECT_FALSE(res.headers.contains("access-control-expose-headers"));
    EXPECT_FALSE(res.headers.contains("access-control-allow-credentials"));
    EXPECT_FALSE(res.headers.contains("access-control-max-age"));
  }
  // The route table still supplies "allow" although no handler is run, and an unknown path has no
  // such header at all.
  EXPECT_EQ(values(send_request(road, "OPTIONS", "/ok"), "allow"), std::vector<std::string>{"GET,HEAD,POST"});
  EXPECT_EQ(values(send_request(road, "OPTIONS", "/items/1"), "allow"), std::vector<std::string>{"DELETE"});
  EXPECT_FALSE(send_request(road, "OPTIONS", "/nowhere").headers.contains("allow"));
}

TEST(RequestLayers, cross_origin_headers_join_or_replace_the_handlers_own) {
  Response res = send_request(fake_road(), "GET", "/vary");
  // The layer adds a second vary field after the handler's and does not merge the two into one
  // value.
  EXPECT_EQ(values(res, "vary"), (std::vector<std::string>{"accept-encoding", std::string(kVary)}));
  EXPECT_EQ(values(res, "access-control-allow-origin"), std::vector<std::string>{"*"});
  EXPECT_EQ(values(res, "access-control-expose-headers"), std::vector<std::string>{"*"});
  EXPECT_EQ(values(res, "x-frame-options"), std::vector<std::string>{"DENY"});
}

}  // namespace
}  // namespace quellith::middleware
