// Route matching on a table shaped like the service's: literal segments over
// parameters, exact raw paths, HEAD through GET, and the "allow" values.

#include "http/router.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "run_task.h"

namespace quellith::http {
namespace {

// The answer's body is the name, so running a matched handler tells which route was picked. The
// coroutine reads name from the closure and not from its own frame, so the Handler must outlive
// the awaitable it returns.
Router::Handler named(std::string name) {
  return [name](Request) -> boost::asio::awaitable<Response> { co_return text_response(200, name); };
}

Router fake_table() {
  Router r;
  r.add("GET", "/health", named("health"));
  // An explicit HEAD beats the fallback to GET: "/health" answers with health_head, while
  // "/api/sessions" has no HEAD of its own and reaches get_sessions.
  r.add("HEAD", "/health", named("health_head"));
  r.add("GET", "/ready", named("ready"));
  r.add("GET", "/api/users/me", named("get_profile"));
  r.add("PUT", "/api/users/me", named("update_profile"));
  r.add("DELETE", "/api/users/me", named("delete_account"));
  r.add("POST", "/api/shares", named("create_share"));
  r.add("GET", "/api/shares", named("list_shares"));
  r.add("PUT", "/api/shares/:id", named("update_share"));
  r.add("DELETE", "/api/shares/:id", named("delete_share"));
  r.add("GET", "/api/sessions", named("get_sessions"));
  r.add("DELETE", "/api/sessions/:id", named("revoke_session"));
  // Added after the ":id" route and still preferred, so a literal segment wins by kind and not by
  // order of registration.
  r.add("DELETE", "/api/sessions/all", named("revoke_all_sessions"));
  // A literal branch that cannot finish the path must not hide the parameter.
  r.add("GET", "/a/:x/c", named("a_x_c"));
  // "/a/b" ends on this literal, while "/a/b/c" has to step back from it and take :x with the
  // value "b".
  r.add("GET", "/a/b", named("a_b"));
  return r;
}

std::string run(const Router::Handler& h) { return test::run_task(h(Request{})).body; }

// An empty handler with known set means the path exists under other methods: allow lists them and
// params are still filled, as "GET /api/shares/1" gives id = "1".
struct MatchCase {
  const char* method;
  const char* path;
  const char* handler;  // "" for none
  bool known;
  const char* allow;
  std::vector<std::pair<std::string, std::string>> params;
};

TEST(Router, matches_the_table) {
  const Router router = fake_table();
  // Paths are compared raw: "a%2Fb" stays one undecoded segment, case counts, and an empty segment
  // does not fill a parameter. "GET /api/sessions/all" gets no params, because the literal route
  // settles the path even when it lacks the method.
  const std::vector<MatchCase> cases = {
      {"GET", "/health", "health", true, "GET,HEAD", {}},
      {"HEAD", "/health", "health_head", true, "GET,HEAD", {}},
      {"HEAD", "/api/sessions", "get_sessions", true, "GET,HEAD", {}},
      {"DELETE", "/api/sessions/all", "revoke_all_sessions", true, "DELETE", {}},
      {"DELETE", "/api/sessions/x1", "revoke_session", true, "DELETE", {{"id", "x1"}}},
      {"DELETE", "/api/sessions/%zz", "revoke_session", true, "DELETE", {{"id", "%zz"}}},
      {"DELETE", "/api/sessions/a%2Fb", "revoke_session", true, "DELETE", {{"id", "a%2Fb"}}},
      {"GET", "/a/b/c", "a_x_c", true, "GET,HEAD", {{"x", "b"}}},
      {"GET", "/a/b", "a_b", true, "GET,HEAD", {}},
      // Known path, another method.
      {"POST", "/health", "", true, "GET,HEAD", {}},
      {"PATCH", "/api/users/me", "", true, "GET,HEAD,PUT,DELETE", {}},
      {"GET", "/api/sessions/all", "", true, "DELETE", {}},
      {"OPTIONS", "/api/shares", "", true, "POST,GET,HEAD", {}},
      {"GET", "/api/shares/1", "", true, "PUT,DELETE", {{"id", "1"}}},
      {"get", "/health", "", true, "GET,HEAD", {}},
      // No route.
      {"DELETE", "/api/sessions/", "", false, "", {}},
      {"PUT", "/api/shares/", "", false, "", {}},
      {"GET", "/Health", "", false, "", {}},
      {"GET", "/health/", "", false, "", {}},
      {"GET", "//health", "", false, "", {}},
      {"DELETE", "/api/sessions/x/y", "", false, "", {}},
      {"GET", "/api", "", false, "", {}},
      {"GET", "/", "", false, "", {}},
      {"GET", "", "", false, "", {}},
      {"GET", "*", "", false, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Router::Match m = router.match(c.method, c.path);
    EXPECT_EQ(m.path_known, c.known);
    EXPECT_EQ(m.allow, c.allow);
    EXPECT_EQ(m.params, c.params);
    if (*c.handler) {
      // Guards the dereference below; a failure leaves the whole test, so later rows do not run.
      ASSERT_NE(m.handler, nullptr);
      EXPECT_EQ(run(*m.handler), c.handler);
    } else {
      EXPECT_EQ(m.handler, nullptr);
    }
  }
}

// HEAD is implied right after GET. On "/y" it was added by itself, so it keeps its own place and
// implies no GET.
TEST(Router, allow_puts_head_right_after_get_in_registration_order) {
  Router r;
  r.add("POST", "/x", named("post"));
  r.add("GET", "/x", named("get"));
  r.add("DELETE", "/x", named("delete"));
  r.add("HEAD", "/y", named("head_only"));
  r.add("PUT", "/y", named("put"));
  EXPECT_EQ(r.match("PATCH", "/x").allow, "POST,GET,HEAD,DELETE");
  EXPECT_EQ(r.match("PATCH", "/y").allow, "HEAD,PUT");
}

// Slashes are not collapsed: "//" is a different path from "/".
TEST(Router, root_route_matches_only_the_root) {
  Router r;
  r.add("GET", "/", named("root"));
  EXPECT_NE(r.match("GET", "/").handler, nullptr);
  EXPECT_FALSE(r.match("GET", "//").path_known);
}

// Parameter names clash across methods too: PUT with ":other" is refused where GET already has
// ":id" at that position. A path must also begin with a slash.
TEST(Router, refuses_a_method_registered_twice_and_clashing_parameter_names) {
  Router r;
  r.add("GET", "/x/:id", named("a"));
  EXPECT_THROW(r.add("GET", "/x/:id", named("b")), std::logic_error);
  EXPECT_THROW(r.add("PUT", "/x/:other", named("c")), std::logic_error);
  EXPECT_THROW(r.add("GET", "relative", named("d")), std::logic_error);
}

}  // namespace
}  // namespace quellith::http
