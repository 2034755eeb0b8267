// The request road on a fake route table: every kind of answer through all
// three layers, the fallbacks, OPTIONS, HEAD and a handler that throws.

#include "http/road.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "http/inputs.h"
#include "run_task.h"
#include "support/layer_headers.h"

namespace quellith::http {
namespace {

using boost::asio::awaitable;

Road fake_road() {
  Router r;
  r.add("GET", "/ok", [](Request) -> awaitable<Response> { co_return json_response(200, R"({"a":1})"); });
  r.add("POST", "/ok", [](Request) -> awaitable<Response> { co_return json_response(201, "{}"); });
  r.add("GET", "/fail", [](Request) -> awaitable<Response> { co_return json_response(500, R"({"error":"x"})"); });
  r.add("GET", "/throws", [](Request) -> awaitable<Response> {
    throw std::runtime_error("bug");
    co_return empty_response(200);
  });
  r.add("GET", "/vary", [](Request) -> awaitable<Response> {
    Response res = text_response(200, "v");
    res.headers.set("vary", "accept-encoding");
    res.headers.set("x-frame-options", "SAMEORIGIN");  // replaced on the way out
    res.headers.set("access-control-allow-origin", "https://a.example");
    co_return res;
  });
  r.add("DELETE", "/items/:id", [](Request req) -> awaitable<Response> {
    auto id = path_id(req);
    if (!id) co_return std::move(id).error();
    co_return text_response(200, *id);
  });
  return Road(std::move(r));
}

Response send(const Road& road, std::string method, std::string target, Headers headers = {}) {
  Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  req.version = "HTTP/1.1";
  req.headers = std::move(headers);
  return test::run_task(road.handle(std::move(req)));
}

std::vector<std::string> values(const Response& res, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& f : res.headers.fields()) {
    if (f.name == name) out.emplace_back(f.value);
  }
  return out;
}

using test::kSecurityHeaders;
using test::kVary;

TEST(Road, every_answer_carries_each_security_header_once) {
  const Road road = fake_road();
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"GET", "/ok", 200},        {"HEAD", "/ok", 200},         {"GET", "/nowhere", 404},
      {"PUT", "/ok", 405},        {"OPTIONS", "/ok", 200},      {"OPTIONS", "/nowhere", 200},
      {"GET", "/fail", 500},      {"GET", "/throws", 500},      {"GET", "/vary", 200},
      {"DELETE", "/items/%FF", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Response res = send(road, c.method, c.target);
    EXPECT_EQ(res.status, c.status);
    for (const auto& [name, value] : kSecurityHeaders) {
      EXPECT_EQ(values(res, name), std::vector<std::string>{std::string(value)}) << name;
    }
    // The security headers are the last five, in their order.
    const auto& fields = res.headers.fields();
    ASSERT_GE(fields.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(fields[fields.size() - 5 + i].name, kSecurityHeaders[i].first);
    EXPECT_EQ(values(res, "access-control-allow-origin"), std::vector<std::string>{"*"});
  }
}

TEST(Road, fallbacks_answer_empty_404_and_405_with_allow) {
  const Road road = fake_road();
  Response missing = send(road, "GET", "/nowhere");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "");
  EXPECT_FALSE(missing.headers.contains("allow"));
  EXPECT_FALSE(missing.headers.contains("content-type"));

  Response other = send(road, "PATCH", "/ok");
  EXPECT_EQ(other.status, 405);
  EXPECT_EQ(other.body, "");
  EXPECT_EQ(values(other, "allow"), std::vector<std::string>{"GET,HEAD,POST"});
  EXPECT_EQ(values(other, "access-control-expose-headers"), std::vector<std::string>{"*"});

  // A handler's answer names no methods.
  EXPECT_FALSE(send(road, "GET", "/ok").headers.contains("allow"));
}

TEST(Road, options_is_answered_by_the_cross_origin_layer_on_any_path) {
  const Road road = fake_road();
  for (const char* path : {"/ok", "/nowhere", "/items/1"}) {
    SCOPED_TRACE(path);
    Response res = send(road, "OPTIONS", path);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(values(res, "access-control-allow-origin"), std::vector<std::string>{"*"});
    EXPECT_EQ(values(res, "vary"), std::vector<std::string>{std::string(kVary)});
    EXPECT_EQ(values(res, "access-control-allow-methods"), std::vector<std::string>{"*"});
    EXPECT_EQ(values(res, "access-control-allow-headers"), std::vector<std::string>{"*"});
    EXPECT_FALSE(res.headers.contains("access-control-expose-headers"));
    EXPECT_FALSE(res.headers.contains("access-control-allow-credentials"));
    EXPECT_FALSE(res.headers.contains("access-control-max-age"));
  }
  EXPECT_EQ(values(send(road, "OPTIONS", "/ok"), "allow"), std::vector<std::string>{"GET,HEAD,POST"});
  EXPECT_EQ(values(send(road, "OPTIONS", "/items/1"), "allow"), std::vector<std::string>{"DELETE"});
  EXPECT_FALSE(send(road, "OPTIONS", "/nowhere").headers.contains("allow"));
}

TEST(Road, cross_origin_headers_join_or_replace_the_handlers_own) {
  Response res = send(fake_road(), "GET", "/vary");
  EXPECT_EQ(values(res, "vary"), (std::vector<std::string>{"accept-encoding", std::string(kVary)}));
  EXPECT_EQ(values(res, "access-control-allow-origin"), std::vector<std::string>{"*"});
  EXPECT_EQ(values(res, "access-control-expose-headers"), std::vector<std::string>{"*"});
  EXPECT_EQ(values(res, "x-frame-options"), std::vector<std::string>{"DENY"});
}

TEST(Road, head_answers_carry_the_get_length_and_headers_without_a_body) {
  const Road road = fake_road();
  Response get = send(road, "GET", "/ok");
  Response head = send(road, "HEAD", "/ok");
  EXPECT_EQ(head.status, get.status);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(values(head, "content-length"), std::vector<std::string>{std::to_string(get.body.size())});
  head.headers.remove("content-length");
  ASSERT_EQ(head.headers.fields().size(), get.headers.fields().size());
  for (std::size_t i = 0; i < get.headers.fields().size(); ++i) {
    EXPECT_EQ(head.headers.fields()[i].name, get.headers.fields()[i].name);
    EXPECT_EQ(head.headers.fields()[i].value, get.headers.fields()[i].value);
  }

  Response missing = send(road, "HEAD", "/nowhere");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(values(missing, "content-length"), std::vector<std::string>{"0"});
}

TEST(Road, a_throwing_handler_is_answered_500_with_an_empty_body) {
  Response res = send(fake_road(), "GET", "/throws");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "");
}

TEST(Road, path_parameters_reach_the_handler_raw_and_are_decoded_by_the_input) {
  const Road road = fake_road();
  EXPECT_EQ(send(road, "DELETE", "/items/a%20b").body, "a b");
  EXPECT_EQ(send(road, "DELETE", "/items/%zz").body, "%zz");
  Response bad = send(road, "DELETE", "/items/%FF");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Invalid URL: Invalid UTF-8 in `id`");
  EXPECT_EQ(values(bad, "content-type"), std::vector<std::string>{"text/plain; charset=utf-8"});
  // The query string is no part of the path.
  EXPECT_EQ(send(road, "DELETE", "/items/x?y=1").body, "x");
}

TEST(Road, an_absolute_form_target_is_routed_by_its_path) {
  const Road road = fake_road();
  EXPECT_EQ(send(road, "DELETE", "http://localhost:8000/items/x?y=1").body, "x");
  EXPECT_EQ(send(road, "GET", "http://localhost:8000/ok").status, 200);
}

}  // namespace
}  // namespace quellith::http
