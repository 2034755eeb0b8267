// The authentication layer end to end: which tokens are refused and with
// which answer, revocation by the stored token version, and what passes to
// the handlers. Also the JSON body rejections of login, and audit writes
// that the store refuses.

#include <gtest/gtest.h>

#include <string>

#include "auth/jwt.h"
#include "e2e/account_api.h"
#include "util/base64.h"
#include "util/clock.h"

namespace quellith::test {
namespace {

constexpr std::uint64_t kFarFuture = 4102444800;  // 2100-01-01

void expect_refused(const HttpReply& reply, const std::string& message) {
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.body, error_body(message));
  EXPECT_EQ(reply.header("www-authenticate"), "Bearer");
  EXPECT_EQ(reply.header("content-type"), "application/json");
}

TEST(Tokens, malformed_unsigned_forged_and_expired_tokens_are_refused) {
  AccountApi api(HttpVersion::http2);
  Account lee = api.register_account("lee@example.com");
  const std::string payload = base64::encode_url(token_payload(lee.token));
  const std::string signature = lee.token.substr(lee.token.rfind('.') + 1);

  // No token at all.
  expect_refused(api.get("/api/users/me"), "missing bearer token");
  expect_refused(api.send("GET", "/api/users/me", std::nullopt, std::nullopt, {"authorization: Basic bGVlOng="}),
                 "missing bearer token");
  expect_refused(api.send("GET", "/api/users/me", std::nullopt, std::nullopt, {"authorization: Bearer"}),
                 "missing bearer token");
  // The scheme in any case.
  EXPECT_EQ(api.send("GET", "/api/users/me", std::nullopt, std::nullopt, {"authorization: bEARER " + lee.token}).status,
            200);

  const std::string none_header = base64::encode_url(R"({"typ":"JWT","alg":"none"})");
  const std::string hs512_header = base64::encode_url(R"({"typ":"JWT","alg":"HS512"})");
  JwtService other_key("not the service's secret", 15);
  Claims claims{lee.user_id, kFarFuture, 1, lee.user_id, lee.email, 0};
  const std::string foreign = *other_key.generate_tokens(claims);
  for (const std::string& token : {
           std::string("garbage"),
           none_header + "." + payload + ".",
           none_header + "." + payload + "." + signature,
           hs512_header + "." + payload + "." + signature,
           foreign,
           lee.token + "x",
           lee.token.substr(0, lee.token.rfind('.')),
       }) {
    SCOPED_TRACE(token);
    expect_refused(api.get("/api/users/me", token), "invalid token");
  }

  const std::uint64_t now = now_seconds();
  expect_refused(api.get("/api/users/me", api.sign(lee.user_id, lee.email, 0, now - 1000, now - 100)),
                 "token expired");
}

TEST(Tokens, a_refused_token_answers_before_the_body_is_looked_at) {
  AccountApi api;
  HttpReply reply = api.send("PUT", "/api/users/me", "not json", "garbage", {"content-type: text/plain"});
  expect_refused(reply, "invalid token");
}

TEST(Tokens, revocation_follows_the_stored_token_version) {
  AccountApi api;
  Account mia = api.register_account("mia@example.com");
  const std::uint64_t now = now_seconds();

  // A version the user does not hold is revoked, above or below.
  expect_refused(api.get("/api/users/me", api.sign(mia.user_id, mia.email, 1, now, now + 900)), "token revoked");
  expect_refused(api.get("/api/users/me", api.sign(mia.user_id, mia.email, -1, now, now + 900)), "token revoked");

  // Stored as a 64-bit integer of the same value it still matches.
  api.set_user_fields("mia@example.com", R"({"token_version":{"$numberLong":"0"}})");
  EXPECT_EQ(api.get("/api/users/me", mia.token).status, 200);
  // Stored as anything but an integer, every token is revoked.
  api.set_user_fields("mia@example.com", R"({"token_version":"0"})");
  expect_refused(api.get("/api/users/me", mia.token), "token revoked");
  api.set_user_fields("mia@example.com", R"({"token_version":{"$numberInt":"0"}})");
  EXPECT_EQ(api.get("/api/users/me", mia.token).status, 200);

  // A `sub` of no stored user, or of no identifier at all, passes to the handler.
  HttpReply nobody = api.get("/api/users/me", api.sign("0123456789abcdef01234567", "x@example.com", 7, now, now + 900));
  EXPECT_EQ(nobody.status, 404);
  EXPECT_EQ(nobody.body, error_body("user not found"));
  HttpReply not_an_id = api.get("/api/users/me/settings", api.sign("mia", mia.email, 0, now, now + 900));
  EXPECT_EQ(not_an_id.status, 400);
  EXPECT_EQ(not_an_id.body, error_body("invalid user ID format"));

  // A store that fails during the check lets the claims pass: the handler
  // meets the failure in its own look-up and answers its own 500.
  configure_fail_point(api.server().store_uri(),
                       R"({"configureFailPoint":"failCommand","mode":"alwaysOn",)"
                       R"("data":{"failCommands":["find"],"errorCode":2,"collection":"users"}})");
  HttpReply failing = api.get("/api/users/me", mia.token);
  clear_fail_point(api.server().store_uri());
  EXPECT_EQ(failing.status, 500);
  EXPECT_EQ(failing.body, error_body("failed to get profile"));
}

TEST(Audit, a_store_refusing_audit_inserts_changes_no_answer) {
  AccountApi api(HttpVersion::http2);
  configure_fail_point(api.server().store_uri(),
                       R"({"configureFailPoint":"failCommand","mode":"alwaysOn",)"
                       R"("data":{"failCommands":["insert"],"errorCode":2,"collection":"audit_logs"}})");
  Account ned = api.register_account("ned@example.com", "password-1", "green tea");
  EXPECT_EQ(api.login("ned@example.com", "password-1").status, 200);
  EXPECT_EQ(api.login("ned@example.com", "password-2").status, 401);
  EXPECT_EQ(api.login("nobody@example.com", "password-2").status, 401);
  EXPECT_EQ(api.post("/api/auth/recover-password",
                     R"({"email":"ned@example.com","recovery_phrase":"green tea","new_password":"password-3"})")
                .status,
            204);
  EXPECT_EQ(api.login("ned@example.com", "password-3").status, 200);
  clear_fail_point(api.server().store_uri());
  EXPECT_EQ(api.store().count("audit_logs"), 0u);
  EXPECT_EQ(api.store().count("users"), 1u);
}

class LoginBody : public ::testing::TestWithParam<HttpVersion> {};

TEST_P(LoginBody, rejections_of_the_json_body) {
  AccountApi api(GetParam());
  const std::string login = R"({"email":"a@example.com","password":"p"})";
  auto post_as = [&](const std::string& content_type, std::string body) {
    return api.send("POST", "/api/auth/login", std::move(body), std::nullopt, {"content-type: " + content_type});
  };

  // Not a JSON type: 415, and the body is not read (it is even over the limit).
  HttpReply plain = post_as("text/plain", std::string(2'097'153, ' '));
  EXPECT_EQ(plain.status, 415);
  EXPECT_EQ(plain.body, "Expected request with `Content-Type: application/json`");
  EXPECT_EQ(post_as("application/json; charset=utf-8", login).status, 401);

  // Exactly the limit is read (the padding after the value is not examined);
  // one byte more is refused.
  std::string at_limit = login + std::string(2'097'152 - login.size(), ' ');
  EXPECT_EQ(post_as("application/json", at_limit).status, 401);
  HttpReply over = post_as("application/json", at_limit + " ");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");

  HttpReply empty = post_as("application/json", "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0");

  HttpReply number = post_as("application/json", R"({"email":5,"password":"p"})");
  EXPECT_EQ(number.status, 422);
  EXPECT_TRUE(number.body.starts_with("Failed to deserialize the JSON body into the target type: email: "))
      << number.body;
  EXPECT_EQ(api.store().count("audit_logs"), 2u);  // the two bodies that were read
}

INSTANTIATE_TEST_SUITE_P(Protocols, LoginBody, ::testing::Values(HttpVersion::http1, HttpVersion::http2),
                         [](const auto& info) { return info.param == HttpVersion::http2 ? "http2" : "http1"; });

}  // namespace
}  // namespace quellith::test
