// The signed-in user's endpoints end to end: profile and settings changes,
// the password change, and deletion.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/account_api.h"

namespace quellith::test {
namespace {

// Checks the signed-in user's endpoints against a running service, looking at three things: the
// reply, the stored user document and the log on standard output. Each test builds its own
// `AccountApi` and registers its own accounts, then works through a sequence in which later steps
// rely on what earlier ones left in the store. Tokens are kept from registration on purpose, to
// see when they stop working. The last test makes store commands fail one at a time and checks
// what the client is told against what is logged.
bool has_key(const bson_t* doc, const char* key) {
  bson_iter_t it;
  return bson_iter_init_find(&it, doc, key);
}

std::string username_of(AccountApi& api, const std::string& email) {
  auto doc = api.user_document(email);
  bson_iter_t it;
  // A missing user or name gives a marker text, so a comparison fails with a readable message.
  // `doc` must stay alive until the return, as the iterator points into its memory.
  if (!doc || !bson_iter_init_find(&it, doc->get(), "username")) return "<none>";
  return bson_iter_utf8(&it, nullptr);
}

TEST(Profile, put_edge_cases) {
  AccountApi api(HttpVersion::http2);
  Account hank = api.register_account("hank@example.com", "password-1", std::nullopt, "hank");
  Account ivy = api.register_account("ivy@example.com", "password-1", std::nullopt, "ivy");
  // The later replies are compared with this body as a whole, so a change in any field of the
  // profile would show.
  const std::string unchanged = api.get("/api/users/me", hank.token).body;

  // {} and a null user name change nothing, yet save: the lockout keys go.
  EXPECT_EQ(api.login("hank@example.com", "wrong").status, 401);
  // This makes sure the key is there first; otherwise its absence after the loop would prove
  // nothing. The document returned by `user_document` is a temporary that lives until the end of
  // the statement, long enough for the lookup.
  ASSERT_TRUE(has_key(api.user_document("hank@example.com")->get(), "failed_login_attempts"));
  // The third body shows that an unknown key is ignored, not refused.
  for (const char* body : {"{}", R"({"username":null})", R"({"other":1})"}) {
    SCOPED_TRACE(body);
    HttpReply same = api.put("/api/users/me", body, hank.token);
    EXPECT_EQ(same.status, 200);
    EXPECT_EQ(same.body, unchanged);
  }
  EXPECT_FALSE(has_key(api.user_document("hank@example.com")->get(), "failed_login_attempts"));

  // An empty name fails validation; one character, even outside ASCII, passes.
  HttpReply empty = api.put("/api/users/me", R"({"username":""})", hank.token);
  EXPECT_EQ(empty.status, 400);
  // In a raw string the backslashes are part of the text: the details are a JSON string that
  // itself holds quotes, so the reply carries them escaped.
  EXPECT_EQ(empty.body,
            R"({"error":"validation failed","details":"username: Validation error: length [{\"min\": Number(1)}]"})");
  HttpReply one = api.put("/api/users/me", R"({"username":"é"})", hank.token);
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(json_text(one.body, "username"), "é");
  EXPECT_EQ(username_of(api, "hank@example.com"), "é");

  // Names need not be unique.
  EXPECT_EQ(api.put("/api/users/me", R"({"username":"ivy"})", hank.token).status, 200);
  EXPECT_EQ(username_of(api, "hank@example.com"), "ivy");
  EXPECT_EQ(username_of(api, "ivy@example.com"), "ivy");

  // A repeated key is refused by the reader.
  HttpReply repeated = api.put("/api/users/me", R"({"username":"a","username":"b"})", hank.token);
  // 422 marks a body that cannot be read into the expected type, 400 one that was read but broke a
  // rule.
  EXPECT_EQ(repeated.status, 422);
  EXPECT_TRUE(repeated.body.starts_with("Failed to deserialize the JSON body into the target type: ")) << repeated.body;
  EXPECT_EQ(username_of(api, "hank@example.com"), "ivy");

  // Validation before the caller: an empty name with a bad `sub` is still 400 validation.
  const std::string bad_sub = api.sign("not-an-id", "hank@example.com", 0, 1, 4102444800);
  HttpReply both = api.put("/api/users/me", R"({"username":""})", bad_sub);
  EXPECT_EQ(json_text(both.body, "error"), "validation failed");
  HttpReply bad = api.get("/api/users/me", bad_sub);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, error_body("invalid user ID format"));

  // Settings with {} answer the unchanged settings.
  HttpReply settings = api.put("/api/users/me/settings", "{}", hank.token);
  EXPECT_EQ(settings.status, 200);
  EXPECT_EQ(settings.body, R"({"recovery_enabled":false,"email_verified":false})");
}

// Refusals come first because they must leave the token usable for the next request. The first
// successful change then ends that token, and the rest of the test needs one from a new login.
TEST(PasswordChange, refusals_then_a_change_that_ends_older_tokens) {
  AccountApi api;
  Account jo = api.register_account("jo@example.com", "old-password");
  const std::string path = "/api/users/me/change-password";

  // Seven characters, one short of the minimum of 8, while the new password is long enough, so one
  // field is reported.
  HttpReply short_current = api.post(path, R"({"current_password":"1234567","new_password":"new-password"})", jo.token);
  EXPECT_EQ(short_current.status, 400);
  EXPECT_EQ(
      short_current.body,
      R"({"error":"validation failed","details":"current_password: Validation error: length [{\"min\": Number(8)}]"})");
  HttpReply both_short = api.post(path, R"({"current_password":"1234567","new_password":"7654321"})", jo.token);
  EXPECT_EQ(both_short.status, 400);
  // Both fields are reported, the current password first. The \n is a backslash and an n in the
  // raw string, the JSON escape of the line break between the two messages.
  EXPECT_EQ(both_short.body,
            R"({"error":"validation failed","details":"current_password: Validation error: length [{\"min\": Number(8)}]\n)"
            R"(new_password: Validation error: length [{\"min\": Number(8)}]"})");
  HttpReply missing = api.post(path, R"({"current_password":"old-password"})", jo.token);
  EXPECT_EQ(missing.status, 422);

  // A wrong current password is a refusal of the credentials, not of the token.
  const std::string hash_before = api.store().find_json("users")[0];
  HttpReply wrong = api.post(path, R"({"current_password":"not-the-password","new_password":"new-password"})", jo.token);
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body, error_body("invalid credentials"));
  EXPECT_FALSE(wrong.header("www-authenticate"));
  EXPECT_EQ(api.store().find_json("users")[0], hash_before);

  // The same password again is a change: a new hash, the version up by one.
  HttpReply changed = api.post(path, R"({"current_password":"old-password","new_password":"old-password"})", jo.token);
  EXPECT_EQ(changed.status, 204);
  EXPECT_EQ(changed.body, "");
  EXPECT_NE(api.store().find_json("users")[0], hash_before);

  // The token is still correctly signed; it is refused because the stored version has moved past
  // the one it carries. Unlike the wrong password above, this refusal names the Bearer scheme in
  // its header.
  HttpReply revoked = api.get("/api/users/me", jo.token);
  EXPECT_EQ(revoked.status, 401);
  EXPECT_EQ(revoked.body, error_body("token revoked"));
  EXPECT_EQ(revoked.header("www-authenticate"), "Bearer");

  HttpReply fresh = api.login("jo@example.com", "old-password");
  ASSERT_EQ(fresh.status, 200);
  // Reading through the optional relies on the status check above, which ends the test if the
  // login failed.
  const std::string token = *json_text(fresh.body, "token");
  // One change so far, so the version went from 0 to 1 and the new token carries 1.
  EXPECT_EQ(json_integer(token_payload(token), "token_version"), 1);
  EXPECT_EQ(api.post(path, R"({"current_password":"old-password","new_password":"new-password"})", token).status,
            204);
  EXPECT_EQ(api.login("jo@example.com", "old-password").status, 401);
  EXPECT_EQ(api.login("jo@example.com", "new-password").status, 200);

  // Refusals write no log line.
  EXPECT_EQ(api.server().process().stdout_text().find("quellith_backend::handlers::"), std::string::npos);
}

TEST(PasswordChange, an_unreadable_stored_hash_is_a_logged_500) {
  using namespace std::chrono_literals;
  AccountApi api;
  Account olga = api.register_account("olga@example.com", "password-1");
  // Only the hash is replaced. The token version stays as it was, so the token from registration
  // still gets through.
  api.set_user_fields("olga@example.com", R"({"password_hash":"not a phc string"})");

  // The password is the right one and both are long enough, so the request passes validation and
  // gets as far as reading the hash. The answer is then 500, not the 401 of a wrong password.
  HttpReply change = api.post("/api/users/me/change-password",
                              R"({"current_password":"password-1","new_password":"password-2"})", olga.token);
  EXPECT_EQ(change.status, 500);
  EXPECT_EQ(change.body, error_body("failed to verify password"));
  // The log comes from another process and may arrive after the reply, hence a wait of up to ten
  // seconds instead of a single look.
  auto users_line = api.server().process().wait_for_line(
      Stream::out, contains("quellith_backend::handlers::users: Failed to verify password: Failed to parse password hash: "),
      10s);
  ASSERT_TRUE(users_line);
  EXPECT_NE(users_line->find("ERROR"), std::string::npos) << *users_line;

  // Login meets the same hash: 500, logged, and nothing counted.
  HttpReply login = api.login("olga@example.com", "password-1");
  EXPECT_EQ(login.status, 500);
  EXPECT_EQ(login.body, error_body("authentication error"));
  EXPECT_TRUE(api.server().process().wait_for_line(
      Stream::out, contains("quellith_backend::handlers::auth: Failed to verify password: Failed to parse password hash: "),
      10s));
  bson_iter_t it;
  // The document is freed at the end of this statement, so `it` must not be read afterwards; only
  // the result of the search counts.
  EXPECT_FALSE(bson_iter_init_find(&it, api.user_document("olga@example.com")->get(), "failed_login_attempts"));
}

TEST(Deletion, twice_then_the_account_is_gone) {
  AccountApi api(HttpVersion::http2);
  Account kim = api.register_account("kim@example.com", "password-1");

  EXPECT_EQ(api.del("/api/users/me", kim.token).status, 204);
  // With no stored user there is no version to hold the token against, and deleting nothing counts
  // as success, so a repeated request gets the same answer.
  HttpReply again = api.del("/api/users/me", kim.token);  // no stored user: the token passes
  EXPECT_EQ(again.status, 204);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(api.store().count("users"), 0u);

  for (const char* path : {"/api/users/me", "/api/users/me/settings"}) {
    HttpReply gone = api.get(path, kim.token);
    EXPECT_EQ(gone.status, 404) << path;
    EXPECT_EQ(gone.body, error_body("user not found"));
  }
  EXPECT_EQ(api.put("/api/users/me", "{}", kim.token).status, 404);
  // Both passwords meet the length rule, so the 404 is about the missing user and not hidden by a
  // validation error.
  EXPECT_EQ(api.post("/api/users/me/change-password", R"({"current_password":"password-1","new_password":"password-2"})",
                     kim.token)
                .status,
            404);
  // Login answers a deleted address with the same status as a wrong password, not with 404.
  EXPECT_EQ(api.login("kim@example.com", "password-1").status, 401);

  // The address can be registered anew, under a new identifier.
  Account again_kim = api.register_account("kim@example.com", "password-2");
  EXPECT_NE(again_kim.user_id, kim.user_id);
}

TEST(StoreFailures, each_endpoint_answers_its_own_500_and_logs_its_context) {
  using namespace std::chrono_literals;
  AccountApi api;
  // The phrase is needed by the recover-password cases, which must get past the lookup of the user
  // to reach the failing update.
  Account pat = api.register_account("pat@example.com", "password-1", "blue moon");
  const std::string users = "quellith_backend::handlers::users: ";
  const std::string auth = "quellith_backend::handlers::auth: ";
  const std::string change = R"({"current_password":"password-1","new_password":"password-2"})";
  const std::string login = R"({"email":"pat@example.com","password":"password-1"})";

  struct Case {
    std::string command;  // the store command that fails
    std::string method;
    std::string path;
    std::optional<std::string> body;
    bool signed_in;
    // What the client is told. It is compared with the whole body, so the store's own message must
    // not leak into the reply.
    std::string error;
    std::string line;  // logged, followed by the store's message
  };
  // Endpoints that read and then write appear once for each command: a failing find stops them at
  // the first step, a failing update lets the read succeed and stops the second. Because the
  // failing command changes nothing, `pat` keeps the same token and password throughout, and the
  // unused address of `quin` serves both registrations.
  const std::vector<Case> cases = {
      {"find", "GET", "/api/users/me/settings", std::nullopt, true, "failed to get settings", users + "Failed to get user: "},
      {"find", "PUT", "/api/users/me", "{}", true, "database error", users + "Failed to get user: "},
      {"find", "PUT", "/api/users/me/settings", "{}", true, "database error", users + "Failed to get user: "},
      {"find", "POST", "/api/users/me/change-password", change, true, "database error", users + "Failed to get user: "},
      {"update", "PUT", "/api/users/me", "{}", true, "failed to update profile", users + "Failed to update user: "},
      {"update", "PUT", "/api/users/me/settings", "{}", true, "failed to update settings",
       users + "Failed to update user: "},
      {"update", "POST", "/api/users/me/change-password", change, true, "failed to update password",
       users + "Failed to update user: "},
      {"delete", "DELETE", "/api/users/me", std::nullopt, true, "failed to delete account",
       users + "Failed to delete user: "},
      {"find", "POST", "/api/auth/register", R"({"email":"quin@example.com","username":"quin","password":"password-1"})",
       false, "database error", auth + "Failed to check user existence: "},
      {"insert", "POST", "/api/auth/register",
       R"({"email":"quin@example.com","username":"quin","password":"password-1"})", false, "database error",
       auth + "Failed to save user: "},
      {"find", "POST", "/api/auth/login", login, false, "database error", auth + "Failed to find user: "},
      {"find", "POST", "/api/auth/recover-password",
       R"({"email":"pat@example.com","recovery_phrase":"blue moon","new_password":"password-3"})", false,
       "database error", auth + "Failed to find user: "},
      {"update", "POST", "/api/auth/recover-password",
       R"({"email":"pat@example.com","recovery_phrase":"blue moon","new_password":"password-3"})", false,
       "database error", auth + "Failed to save user: "},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.method + " " + c.path + " with " + c.command + " failing");
    // A query of its own, so that the log line can be told by its span.
    const std::string target = c.path + "?case=" + std::to_string(i);
    std::vector<std::string> headers;
    // `send` adds no content type by itself, unlike `post` and `put`, so it is set here for the
    // cases that have a body.
    if (c.body) headers.emplace_back("content-type: application/json");
    // The failure stays on until it is cleared and is limited to one command on the users
    // collection. The store must not be queried for users through the inspector in between, as
    // that could fail too.
    configure_fail_point(api.server().store_uri(),
                         R"({"configureFailPoint":"failCommand","mode":"alwaysOn","data":{"failCommands":[")" +
                             c.command + R"("],"errorCode":2,"errmsg":"refused by test","collection":"users"}})");
    HttpReply r = api.send(c.method, target, c.body, c.signed_in ? std::optional(pat.token) : std::nullopt, headers);
    // Cleared before the checks, because the assertion below can leave the test early and the next
    // case needs a store that works until its own failure is set.
    clear_fail_point(api.server().store_uri());
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, error_body(c.error));
    const auto logged = api.server().process().wait_for_line(
        Stream::out,
        [&](std::string_view line) {
          // The space after the query matters: without it `?case=1` would also match the lines of
          // `?case=10`. The query also tells apart cases that share a path.
          return line.find("uri=" + target + " ") != std::string_view::npos &&
                 line.find(c.line) != std::string_view::npos;
        },
        10s);
    ASSERT_TRUE(logged);
    // The store's message must follow the context directly, so the log says both what was
    // attempted and why it failed.
    EXPECT_NE(logged->find(c.line + "refused by test"), std::string::npos) << *logged;
  }

  // Nothing failed was kept: the account, its password and its phrase are as before.
  EXPECT_EQ(api.store().count("users"), 1u);
  EXPECT_EQ(api.get("/api/users/me", pat.token).status, 200);
  EXPECT_EQ(api.login("pat@example.com", "password-1").status, 200);
}

}  // namespace
}  // namespace quellith::test
