// The service's route table through the whole road, for the routes that never
// reach the store.

#include "handlers/routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../http/run_task.h"
#include "test_state.h"

namespace quellith {
namespace {

// Sends a request without headers or body through the whole service, so routing, 404 and 405
// answers are covered as well as the handlers.
http::Response send(const http::Service& service, std::string method, std::string target) {
  http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.version = "HTTP/1.1";
  return test::run_task(service.handle(std::move(r)));
}

constexpr const char* kRevoked = R"({"message":"Session revocation requires authentication middleware integration"})";

TEST(Routes, answers_of_the_table) {
  auto service = build_router(test::offline_state());
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    const char* body;
    const char* allow;  // "" for none
  };
  // The two odd ids differ: "%zz" is no valid escape and still reaches the handler, while "%FF"
  // decodes to a byte that is not UTF-8 and gets 400. An empty id matches no route, and paths are
  // case-sensitive. "/api/sessions/all" has only DELETE, so a GET there is 405 and does not fall
  // back to the list.
  const std::vector<Case> cases = {
      {"GET", "/ready", 200, R"({"status":"ready"})", ""},
      {"GET", "/api/sessions", 200,
       R"({"message":"Session management requires authentication middleware integration","sessions":[]})", ""},
      {"DELETE", "/api/sessions/all", 200, kRevoked, ""},
      {"DELETE", "/api/sessions/x1", 200, kRevoked, ""},
      {"DELETE", "/api/sessions/%zz", 200, kRevoked, ""},
      {"DELETE", "/api/sessions/%FF", 400, "Invalid URL: Invalid UTF-8 in `id`", ""},
      {"DELETE", "/api/sessions/", 404, "", ""},
      {"GET", "/Health", 404, "", ""},
      {"POST", "/health", 405, "", "GET,HEAD"},
      {"POST", "/ready", 405, "", "GET,HEAD"},
      {"POST", "/api/sessions", 405, "", "GET,HEAD"},
      {"GET", "/api/sessions/all", 405, "", "DELETE"},
      {"OPTIONS", "/api/sessions/x1", 200, "", "DELETE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    http::Response res = send(*service, c.method, c.target);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    // A missing header reads as "", so the rows with an empty `allow` also check that none is
    // sent.
    EXPECT_EQ(res.headers.find("allow").value_or(""), c.allow);
    // The OPTIONS row answers 200 with an empty body, so it is left out of the content type check.
    if (c.status == 200 && *c.body) {
      EXPECT_EQ(res.headers.find("content-type"), "application/json");
    }
  }
}

// The body is dropped but the length stays that of the GET answer: the sessions JSON in the table
// above is 93 bytes, so changing its text means changing this number too.
TEST(Routes, head_on_a_get_route_keeps_its_length) {
  auto service = build_router(test::offline_state());
  http::Response res = send(*service, "HEAD", "/api/sessions");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "");
  EXPECT_EQ(res.headers.find("content-length"), "93");
}

}  // namespace
}  // namespace quellith
