// Input extraction and its rejections: the JSON content type, reading the
// body (and not reading it), parsing, the path id and the claims text.

#include "http/inputs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "run_task.h"

namespace quellith::test_records {

// The plain string email is required, while the optional name may be absent. The tests lean on
// this: the query `name=n` is refused for lack of an email, but a JSON body without a name is
// taken and leaves name empty.
struct Probe {
  std::string email;
  std::optional<std::string> name;
};

}  // namespace quellith::test_records

// Has to be declared before json_input<Probe> or query_input<Probe> is instantiated below. The one
// record serves both the JSON and the query-string tests, so a change to its fields moves both.
template <>
struct quellith::json::Record<quellith::test_records::Probe> {
  static constexpr std::string_view name = "Probe";
  static constexpr auto fields = std::make_tuple(json::field("email", &test_records::Probe::email),
                                                 json::field("name", &test_records::Probe::name));
};

namespace quellith::http {
namespace {

using test_records::Probe;

// A body that answers a fixed outcome and remembers whether it was read.
class RecordingBody : public BodySource {
 public:
  explicit RecordingBody(Result<std::string, BodyError> outcome) : outcome_(std::move(outcome)) {}
  // A coroutine, so nothing in it runs until the caller awaits it: merely calling read_all leaves
  // `read` false. The outcome is copied out, so a second read would answer the same.
  boost::asio::awaitable<Result<std::string, BodyError>> read_all(std::size_t limit) override {
    read = true;
    limit_seen = limit;
    co_return outcome_;
  }
  bool read = false;
  std::size_t limit_seen = 0;

 private:
  Result<std::string, BodyError> outcome_;
};

TEST(Inputs, json_content_types) {
  // A parameter needs a name, `=` and a well-formed value, yet a bare trailing `;` passes. A
  // `+json` suffix counts only with something before it. The two rows built as std::string give
  // their length, 16 characters plus one; without it the row ending in NUL would be cut to
  // `application/json`, which is accepted.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=utf-8", true},
      {"application/json; charset=\"utf-8\"", true},
      {"application/json; a=1; b=2", true},
      {"application/json;", true},
      {"application/vnd.api+json", true},
      {"application/a+b+json", true},
      {"APPLICATION/JSON", true},
      {"Application/Vnd.Api+JSON", true},
      {"text/json", false},
      {"text/plain", false},
      {"application/jsonx", false},
      {"application/json+xml", false},
      {"application/+json", false},
      {"application/", false},
      {"application", false},
      {"/json", false},
      {"", false},
      {" application/json", false},
      {"application /json", false},
      {"application/json ; charset=utf-8", false},
      {"application/json;charset", false},
      {"application/json;=utf-8", false},
      {"application/json; charset=utf 8", false},
      {"application/json\t", false},
      {std::string("application/json\x01", 17), false},
      {"application/json; charset=\xc3\xa9", false},
      {std::string("application/json\0", 17), false},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(is_json_content_type(value), expected) << '"' << value << '"';
  }
}

TEST(Inputs, refused_content_type_leaves_the_body_unread) {
  for (std::optional<std::string> type : {std::optional<std::string>(), std::optional<std::string>("text/plain")}) {
    // Shared, so that the test can still ask after the call whether the body was read.
    auto body = std::make_shared<RecordingBody>(std::string("{}"));
    auto res = test::run_task(read_json_body(type, body));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().status, 415);
    EXPECT_EQ(res.error().body, "Expected request with `Content-Type: application/json`");
    EXPECT_EQ(res.error().headers.find("content-type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(body->read);
  }
}

TEST(Inputs, body_is_read_with_the_limit_and_its_failures_answered) {
  auto fine = std::make_shared<RecordingBody>(std::string(R"({"x":1})"));
  auto ok = test::run_task(read_json_body(std::string("application/json; charset=utf-8"), fine));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, R"({"x":1})");
  EXPECT_TRUE(fine->read);
  // That is 2 * 1024 * 1024 bytes. The fake body does not enforce the limit; the test shows that
  // it is handed on.
  EXPECT_EQ(fine->limit_seen, 2'097'152u);

  // The kind of failure picks the status, 413 for too_large and 400 for transport. The text is the
  // same prefix in both cases, followed by the error's own message.
  auto large = std::make_shared<RecordingBody>(err(BodyError{BodyError::Kind::too_large, "length limit exceeded"}));
  auto too_large = test::run_task(read_json_body(std::string("application/json"), large));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().status, 413);
  EXPECT_EQ(too_large.error().body, "Failed to buffer the request body: length limit exceeded");

  auto broken = std::make_shared<RecordingBody>(err(BodyError{BodyError::Kind::transport, "connection reset"}));
  auto transport = test::run_task(read_json_body(std::string("application/json"), broken));
  ASSERT_FALSE(transport);
  EXPECT_EQ(transport.error().status, 400);
  EXPECT_EQ(transport.error().body, "Failed to buffer the request body: connection reset");

  // A null body counts as an empty one, not as a failure. Empty text is refused only when
  // json_input goes on to parse it.
  auto none = test::run_task(read_json_body(std::string("application/json"), nullptr));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
}

TEST(Inputs, json_body_is_parsed_into_its_record) {
  auto parse = [](std::string body) {
    return test::run_task(json_input<Probe>(std::string("application/json"),
                                            std::make_shared<RecordingBody>(std::move(body))));
  };
  // An unknown key is skipped, and text after the closing brace does not spoil the parse.
  auto ok = parse(R"({"email":"a@b.c","extra":true} trailing)");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->email, "a@b.c");
  EXPECT_FALSE(ok->name);

  auto empty = parse("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().status, 400);
  EXPECT_EQ(empty.error().body, "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(empty.error().headers.find("content-type"), "text/plain; charset=utf-8");

  // Well-formed JSON holding a value of the wrong type gives 422, whereas text that does not
  // parse, such as the empty body above, gives 400.
  auto shape = parse(R"({"email":5})");
  ASSERT_FALSE(shape);
  EXPECT_EQ(shape.error().status, 422);
  // With position 0, rfind can match only at the start, so this is a prefix test. It pins the name
  // of the failing field and leaves the rest of the wording open.
  EXPECT_EQ(shape.error().body.rfind("Failed to deserialize the JSON body into the target type: email: ", 0), 0u)
      << shape.error().body;
}

TEST(Inputs, path_id_is_decoded_and_must_be_utf8) {
  // Fills params by hand with the value still percent-encoded, so path_id is tested without a
  // router.
  auto with_id = [](std::string raw) {
    Request r;
    r.params = {{"id", std::move(raw)}};
    return path_id(r);
  };
  EXPECT_EQ(*with_id("x1"), "x1");
  // A malformed escape is kept as literal text, not refused.
  EXPECT_EQ(*with_id("%zz"), "%zz");
  EXPECT_EQ(*with_id("caf%C3%A9"), "caf\xc3\xa9");
  // Three ways to decode into invalid UTF-8: a byte that can never occur, a lead byte with nothing
  // after it, and a continuation byte without a lead.
  for (const char* bad : {"%FF", "%C3", "a%80b"}) {
    auto res = with_id(bad);
    ASSERT_FALSE(res) << bad;
    EXPECT_EQ(res.error().status, 400);
    EXPECT_EQ(res.error().body, "Invalid URL: Invalid UTF-8 in `id`");
    EXPECT_EQ(res.error().headers.find("content-type"), "text/plain; charset=utf-8");
  }
}

TEST(Inputs, query_and_claims_rejections) {
  Request r;
  r.target = "/x?name=n";
  auto q = query_input<Probe>(r);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().status, 400);
  EXPECT_EQ(q.error().body, "Failed to deserialize query string: missing field `email`");

  // Form rules apply to the query: `%40` becomes `@` and `+` becomes a space.
  r.target = "/x?email=a%40b&name=+n";
  auto ok = query_input<Probe>(r);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->email, "a@b");
  EXPECT_EQ(ok->name, " n");

  Response claims = missing_claims();
  EXPECT_EQ(claims.status, 500);
  EXPECT_EQ(claims.body,
            "Missing request extension: Extension of type `quellith_backend::auth::jwt::Claims` was not found. "
            "Perhaps you forgot to add it?");
  EXPECT_EQ(claims.headers.find("content-type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace quellith::http
