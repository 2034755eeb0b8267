// Binding handlers: inputs taken in declared order, the first rejection
// answered, later inputs (and the body) left untouched.

#include "handlers/bind.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

#include "../http/run_task.h"
#include "json/record.h"
#include "test_state.h"

namespace quellith::bind_probe {

// Read both from a query string and from a JSON body below, so one record serves both inputs. It
// has a named namespace because the specialization of `Record` has to name it from outside the
// test's unnamed one.
struct Item {
  std::string name;
  std::optional<std::string> note;
};

}  // namespace quellith::bind_probe

// Must stand before the first use of `Query<Item>` or `Json<Item>`. A missing `name` is an error,
// while `note` is optional and no request here sends it.
template <>
struct quellith::json::Record<quellith::bind_probe::Item> {
  static constexpr std::string_view name = "Item";
  static constexpr auto fields = std::make_tuple(json::field("name", &bind_probe::Item::name),
                                                 json::field("note", &bind_probe::Item::note));
};

namespace quellith::handlers {
namespace {

using boost::asio::awaitable;
using bind_probe::Item;

// Counts the reads, which shows whether a rejection came before the body was touched. It ignores
// the limit and returns a copy of its bytes, so one instance can serve several requests.
class CountingBody : public http::BodySource {
 public:
  explicit CountingBody(std::string bytes) : bytes_(std::move(bytes)) {}
  awaitable<Result<std::string, http::BodyError>> read_all(std::size_t) override {
    ++reads;
    co_return bytes_;
  }
  int reads = 0;

 private:
  std::string bytes_;
};

awaitable<http::Response> id_then_claims(AppState, http::PathId, Claims) {
  co_return http::text_response(200, "reached");
}

awaitable<http::Response> id_only(AppState, http::PathId id) { co_return http::text_response(200, id.value); }

awaitable<http::Response> query_then_body(AppState, http::Query<Item> q, http::Json<Item> body) {
  co_return http::text_response(200, q.value.name + "/" + body.value.name);
}

awaitable<http::Response> nothing() { co_return http::text_response(200, "none"); }

awaitable<http::Response> span_after_id(http::PathId id, AppState state) {
  co_return http::text_response(200, id.value + " " + state.log_span());
}

// Runs a bound handler without a router, so `id` is filled in by hand: whatever follows the last
// slash, still percent-encoded. "/x/a%20b" gives "a%20b", and decoding is left to the `PathId`
// input. For "/x?name=q" the value is "x?name=q", which does no harm because the handlers called
// that way take no id.
http::Response call(const http::Router::Handler& h, std::string target, std::shared_ptr<http::BodySource> body = {},
                    std::optional<std::string> content_type = {}) {
  http::Request r;
  r.method = "POST";
  r.target = target;
  r.params = {{"id", target.substr(target.rfind('/') + 1)}};
  r.body = std::move(body);
  if (content_type) r.headers.set("content-type", *content_type);
  return test::run_task(h(std::move(r)));
}

// The first request fails on both inputs: %FF decodes to a byte that is not UTF-8, and there are
// no claims. The 400 about `id` therefore shows which input was taken first.
TEST(Bind, path_id_is_taken_before_the_claims) {
  auto h = bind(test::offline_state(), id_then_claims);
  http::Response bad = call(h, "/x/%FF");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Invalid URL: Invalid UTF-8 in `id`");

  // With a good id the claims input answers (this request carries none).
  http::Response no_claims = call(h, "/x/abc");
  // The expected refusal comes from the claims input itself, so the test does not depend on its
  // wording.
  auto claims = test::run_task(Input<Claims>::take(test::offline_state(), http::Request{}));
  ASSERT_FALSE(claims);
  EXPECT_EQ(no_claims.status, claims.error().status);
  EXPECT_EQ(no_claims.body, claims.error().body);

  EXPECT_EQ(call(bind(test::offline_state(), id_only), "/x/a%20b").body, "a b");
  EXPECT_EQ(call(bind(test::offline_state(), nothing), "/x").body, "none");
}

TEST(Bind, query_is_taken_before_the_body_which_is_last) {
  auto h = bind(test::offline_state(), query_then_body);

  // The same body goes through all three calls, so `reads` accumulates: 0 after the bad query, 0
  // after the wrong content type, 1 after the request that succeeds.
  auto body = std::make_shared<CountingBody>(R"({"name":"b"})");
  http::Response no_query = call(h, "/x", body, "application/json");
  EXPECT_EQ(no_query.status, 400);
  EXPECT_EQ(no_query.body, "Failed to deserialize query string: missing field `name`");
  EXPECT_EQ(body->reads, 0);

  http::Response wrong_type = call(h, "/x?name=q", body, "text/plain");
  EXPECT_EQ(wrong_type.status, 415);
  EXPECT_EQ(body->reads, 0);

  http::Response ok = call(h, "/x?name=q", body, "application/json");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "q/b");
  EXPECT_EQ(body->reads, 1);
}

TEST(Bind, the_handler_gets_the_state_of_its_own_request_wherever_it_declares_it) {
  auto h = bind(test::offline_state(), span_after_id);
  // One bound handler serves all three requests, so a state fixed at bind time would repeat a
  // span. The empty span leaves just "id " with its trailing space.
  for (const std::string span : {"request{a}", "request{b}", ""}) {
    http::Request r;
    r.target = "/x/id";
    r.params = {{"id", "id"}};
    r.span = span;
    EXPECT_EQ(test::run_task(h(std::move(r))).body, "id " + span);
  }
}

}  // namespace
}  // namespace quellith::handlers
