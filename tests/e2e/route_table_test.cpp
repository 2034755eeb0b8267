// The complete route table: a method that a path does not register answers
// 405 with that path's methods in their registration order, HEAD right after
// GET, for every path of the table.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"

namespace quellith::test {
namespace {

// Sends one unregistered method to each listed path and compares status, Allow header and body
// with the expected row. One service process, started before the suite and stopped after it,
// answers the whole table twice, once per HTTP version taken from the test parameter. The requests
// depend on no earlier state, so their order is free.
class RouteTable : public ::testing::TestWithParam<HttpVersion> {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<ServerProcess>(); }
  static void TearDownTestSuite() { server_.reset(); }
  static std::unique_ptr<ServerProcess> server_;
};

std::unique_ptr<ServerProcess> RouteTable::server_;

TEST_P(RouteTable, every_path_answers_other_methods_with_its_allow_value) {
  struct Case {
    const char* method;
    const char* path;
    const char* allow;
  };
  const std::vector<Case> cases = {
      {"POST", "/health", "GET,HEAD"},
      {"DELETE", "/ready", "GET,HEAD"},
      {"GET", "/api/auth/register", "POST"},
      {"PUT", "/api/auth/login", "POST"},
      {"GET", "/api/auth/recover-password", "POST"},
      {"PATCH", "/api/users/me", "GET,HEAD,PUT,DELETE"},
      {"GET", "/api/users/me/change-password", "POST"},
      {"POST", "/api/users/me/settings", "GET,HEAD,PUT"},
      {"DELETE", "/api/shares", "POST,GET,HEAD"},
      {"GET", "/api/shares/65a1b2c3d4e5f60718293a4b", "PUT,DELETE"},
      {"GET", "/api/permissions/check", "POST"},
      {"POST", "/api/sessions", "GET,HEAD"},
      {"GET", "/api/sessions/x1", "DELETE"},
      {"POST", "/api/sessions/all", "DELETE"},
  };
  for (const Case& c : cases) {
    // No token is sent, even for paths such as /api/users/me, so the 405 has to come without a
    // signed-in caller.
    HttpReply r = http_request({.method = c.method, .url = server_->base_url() + c.path, .version = GetParam()});
    EXPECT_EQ(r.status, 405) << c.method << " " << c.path;
    // Comparing the whole list also requires exactly one Allow header; the value has no spaces
    // after its commas, and its order counts: "POST,GET,HEAD" differs from "GET,HEAD,POST".
    EXPECT_EQ(r.header_values("allow"), std::vector<std::string>{c.allow}) << c.method << " " << c.path;
    EXPECT_EQ(r.body, "") << c.method << " " << c.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, RouteTable, ::testing::Values(HttpVersion::http1, HttpVersion::http2),
                         [](const auto& info) { return info.param == HttpVersion::http1 ? "http1" : "http2"; });

}  // namespace
}  // namespace quellith::test
