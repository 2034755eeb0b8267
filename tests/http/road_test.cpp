// The request road on a fake route table, with layers that record what they
// see: the order of the layers both ways, a layer answering in the route's
// place, the fallbacks, HEAD and a handler that throws.

#include "http/road.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "http/inputs.h"
#include "http/send_request.h"

namespace quellith::http {
namespace {

using boost::asio::awaitable;
using test::send_request;

// Notes each step in `log` ("name>" in, "name<" out, with the status it saw);
// answers 299 on the way in to a request whose "x-answer" names it.
struct Recorder {
  struct State {
    int seen = 0;  // on the way in: how many layers the request passed before
  };
  std::string name;
  std::vector<std::string>* log;

  std::optional<Response> on_request(Request& request, State& state) const {
    state.seen = static_cast<int>(request.headers.count("x-passed"));
    request.headers.add("x-passed", name);
    log->push_back(name + ">");
    if (request.headers.find("x-answer") == name) return text_response(299, name);
    return std::nullopt;
  }
  void on_response(Response& response, State& state) const {
    log->push_back(name + "<" + std::to_string(response.status) + "/" + std::to_string(state.seen));
    response.headers.add("x-left", name);
  }
};
static_assert(Layer<Recorder>);

Router fake_router(std::vector<std::string>* log) {
  Router r;
  r.add("GET", "/ok", [log](Request req) -> awaitable<Response> {
    log->push_back("handler:" + std::to_string(req.headers.count("x-passed")));
    co_return json_response(200, R"({"a":1})");
  });
  r.add("POST", "/ok", [](Request) -> awaitable<Response> { co_return json_response(201, "{}"); });
  r.add("GET", "/throws", [](Request) -> awaitable<Response> {
    throw std::runtime_error("bug");
    co_return empty_response(200);
  });
  r.add("DELETE", "/items/:id", [](Request req) -> awaitable<Response> {
    auto id = path_id(req);
    if (!id) co_return std::move(id).error();
    co_return text_response(200, *id);
  });
  return r;
}

using RecordedRoad = Road<Recorder, Recorder, Recorder>;

struct Fixture {
  std::vector<std::string> log;
  RecordedRoad road{fake_router(&log), Recorder{"outer", &log}, Recorder{"middle", &log}, Recorder{"inner", &log}};
};

Headers answer_by(std::string name) {
  Headers h;
  h.set("x-answer", std::move(name));
  return h;
}

std::vector<std::string> values(const Response& res, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& f : res.headers.fields()) {
    if (f.name == name) out.emplace_back(f.value);
  }
  return out;
}

TEST(Road, layers_see_the_request_outermost_first_and_the_answer_innermost_first) {
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
  };
  // Handler answers, fallbacks and a handler that throws all pass back alike.
  for (const Case& c : {Case{"GET", "/ok", 200}, Case{"GET", "/nowhere", 404}, Case{"PUT", "/ok", 405},
                        Case{"GET", "/throws", 500}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Fixture f;
    Response res = send_request(f.road, c.method, c.target);
    EXPECT_EQ(res.status, c.status);
    std::vector<std::string> expected = {"outer>", "middle>", "inner>"};
    if (c.status == 200) expected.push_back("handler:3");
    const std::string s = std::to_string(c.status);
    for (const char* out : {"inner<", "middle<", "outer<"}) expected.push_back(out + s);
    expected[expected.size() - 3] += "/2";
    expected[expected.size() - 2] += "/1";
    expected[expected.size() - 1] += "/0";
    EXPECT_EQ(f.log, expected);
    EXPECT_EQ(values(res, "x-left"), (std::vector<std::string>{"inner", "middle", "outer"}));
  }
}

TEST(Road, a_layer_that_answers_ends_the_way_in_and_only_the_outer_layers_see_its_answer) {
  Fixture f;
  Response res = send_request(f.road, "GET", "/ok", answer_by("middle"));
  EXPECT_EQ(res.status, 299);
  EXPECT_EQ(res.body, "middle");
  EXPECT_EQ(f.log, (std::vector<std::string>{"outer>", "middle>", "outer<299/0"}));

  Fixture outermost;
  send_request(outermost.road, "GET", "/ok", answer_by("outer"));
  EXPECT_EQ(outermost.log, std::vector<std::string>{"outer>"});

  // A layer's answer on a known path names the path's methods, as a fallback does.
  Fixture known;
  EXPECT_EQ(values(send_request(known.road, "PATCH", "/ok", answer_by("inner")), "allow"),
            std::vector<std::string>{"GET,HEAD,POST"});
  Fixture unknown;
  EXPECT_FALSE(send_request(unknown.road, "GET", "/nowhere", answer_by("inner")).headers.contains("allow"));
}

TEST(Road, fallbacks_answer_empty_404_and_405_with_allow) {
  Fixture f;
  Response missing = send_request(f.road, "GET", "/nowhere");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "");
  EXPECT_FALSE(missing.headers.contains("allow"));
  EXPECT_FALSE(missing.headers.contains("content-type"));

  Response other = send_request(f.road, "PATCH", "/ok");
  EXPECT_EQ(other.status, 405);
  EXPECT_EQ(other.body, "");
  EXPECT_EQ(values(other, "allow"), std::vector<std::string>{"GET,HEAD,POST"});

  // A handler's answer names no methods.
  EXPECT_FALSE(send_request(f.road, "GET", "/ok").headers.contains("allow"));
}

TEST(Road, head_answers_carry_the_get_length_and_headers_without_a_body) {
  Fixture f;
  Response get = send_request(f.road, "GET", "/ok");
  Response head = send_request(f.road, "HEAD", "/ok");
  EXPECT_EQ(head.status, get.status);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(values(head, "content-length"), std::vector<std::string>{std::to_string(get.body.size())});
  head.headers.remove("content-length");
  ASSERT_EQ(head.headers.fields().size(), get.headers.fields().size());
  for (std::size_t i = 0; i < get.headers.fields().size(); ++i) {
    EXPECT_EQ(head.headers.fields()[i].name, get.headers.fields()[i].name);
    EXPECT_EQ(head.headers.fields()[i].value, get.headers.fields()[i].value);
  }

  Response missing = send_request(f.road, "HEAD", "/nowhere");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(values(missing, "content-length"), std::vector<std::string>{"0"});
}

TEST(Road, a_throwing_handler_is_answered_500_with_an_empty_body) {
  Fixture f;
  Response res = send_request(f.road, "GET", "/throws");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "");
}

// The failure line of a throwing handler stands in the span of the layer
// that opened one, whichever place that layer has.
TEST(Road, its_own_lines_take_the_span_of_the_first_layer_state_with_one) {
  struct Plain {};
  struct Spanned {
    std::string text;
    std::string_view span() const { return text; }
  };
  EXPECT_EQ(layer_span(std::tuple<>{}), "");
  EXPECT_EQ(layer_span(std::tuple<Plain>{}), "");
  EXPECT_EQ(layer_span(std::tuple<Plain, Spanned, Plain>{{}, {"request{a}"}, {}}), "request{a}");
  EXPECT_EQ(layer_span(std::tuple<Spanned, Spanned>{{""}, {"request{b}"}}), "request{b}");
}

TEST(Road, path_parameters_reach_the_handler_raw_and_are_decoded_by_the_input) {
  std::vector<std::string> log;
  const Road<> road(fake_router(&log));
  EXPECT_EQ(send_request(road, "DELETE", "/items/a%20b").body, "a b");
  EXPECT_EQ(send_request(road, "DELETE", "/items/%zz").body, "%zz");
  Response bad = send_request(road, "DELETE", "/items/%FF");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Invalid URL: Invalid UTF-8 in `id`");
  EXPECT_EQ(values(bad, "content-type"), std::vector<std::string>{"text/plain; charset=utf-8"});
  // The query string is no part of the path.
  EXPECT_EQ(send_request(road, "DELETE", "/items/x?y=1").body, "x");
}

TEST(Road, an_absolute_form_target_is_routed_by_its_path) {
  std::vector<std::string> log;
  const Road<> road(fake_router(&log));
  EXPECT_EQ(send_request(road, "DELETE", "http://localhost:8000/items/x?y=1").body, "x");
  EXPECT_EQ(send_request(road, "GET", "http://localhost:8000/ok").status, 200);
}

}  // namespace
}  // namespace quellith::http
