// Password recovery end to end: the refusals that all look alike, a recovery
// that unlocks a locked account and ends its older tokens, and a phrase
// removed through the settings.

#include <gtest/gtest.h>

#include <string>

#include "e2e/account_api.h"

namespace quellith::test {
namespace {

// The three values are pasted in unescaped, so quotes and backslashes in them would break the
// body.
std::string recover_body(const std::string& email, const std::string& phrase, const std::string& password) {
  return R"({"email":")" + email + R"(","recovery_phrase":")" + phrase + R"(","new_password":")" + password + "\"}";
}

// A key holding null counts as present, so a false result means that the key is gone from the
// document.
bool has_key(const bson_t* doc, const char* key) {
  bson_iter_t it;
  return bson_iter_init_find(&it, doc, key);
}

TEST(Recovery, new_password_replaces_the_old_and_clears_the_lock) {
  AccountApi api(HttpVersion::http2);
  Account erin = api.register_account("erin@example.com", "old-password", "purple elephant");
  // The fifth failure still answers 401; the lock shows from the next attempt on, even with the
  // right password.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(api.login("erin@example.com", "wrong").status, 401);
  ASSERT_EQ(api.login("erin@example.com", "old-password").status, 429);

  // A wrong phrase is refused, and many of them neither count nor audit.
  const std::size_t entries = api.audit_entries("erin@example.com").size();
  // Six tries are one more than the five failures that lock an account at login, so a counter kept
  // for phrases with the same limit would show here.
  for (int i = 0; i < 6; ++i) {
    HttpReply wrong = api.post("/api/auth/recover-password",
                               recover_body("erin@example.com", "green elephant", "new-password"));
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.body, error_body("invalid credentials"));
  }
  // Taken after the lockout, `entries` already holds the earlier login entries; equality means the
  // six refusals added none.
  EXPECT_EQ(api.audit_entries("erin@example.com").size(), entries);

  // The account is still locked at this point: the lock stops logins, not a recovery with the
  // right phrase.
  HttpReply recovered = api.post("/api/auth/recover-password",
                                 recover_body("erin@example.com", "purple elephant", "new-password"));
  EXPECT_EQ(recovered.status, 204);
  EXPECT_EQ(recovered.body, "");

  // The save dropped the lockout keys and raised the token version.
  auto stored = api.user_document("erin@example.com");
  ASSERT_TRUE(stored);
  // Recovery removes the keys, whereas a successful login after a lock leaves the count at 0 and
  // locked_until at null.
  for (const char* key : {"failed_login_attempts", "last_failed_login", "locked_until"}) {
    EXPECT_FALSE(has_key(stored->get(), key)) << key;
  }
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init_find(&it, stored->get(), "token_version"));
  // The type is checked before the value because raising the version could easily turn it into an
  // int64, which bson_iter_int32 does not read.
  EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_INT32);
  EXPECT_EQ(bson_iter_int32(&it), 1);

  auto audit = api.audit_entries("erin@example.com");
  // One entry for the successful recovery. back() is taken as the newest, so the order of
  // audit_entries matters here.
  ASSERT_EQ(audit.size(), entries + 1);
  EXPECT_EQ(MongoInspector::fields(audit.back().get()).size(), 8u);
  ASSERT_TRUE(bson_iter_init_find(&it, audit.back().get(), "event_type"));
  EXPECT_STREQ(bson_iter_utf8(&it, nullptr), "password_recovery");

  // Old password refused, new accepted; the registration's token is revoked.
  EXPECT_EQ(api.login("erin@example.com", "old-password").status, 401);
  EXPECT_EQ(api.login("erin@example.com", "new-password").status, 200);
  HttpReply old_token = api.get("/api/users/me", erin.token);
  EXPECT_EQ(old_token.status, 401);
  EXPECT_EQ(old_token.body, error_body("token revoked"));

  // The phrase stays valid for another recovery.
  EXPECT_EQ(api.post("/api/auth/recover-password", recover_body("erin@example.com", "purple elephant", "third-password"))
                .status,
            204);
}

TEST(Recovery, refusals_and_validation) {
  AccountApi api;
  api.register_account("frank@example.com", "password-1");  // no phrase
  Account gina = api.register_account("gina@example.com", "password-1", "red fox");

  // One account exists without a phrase, the other address is unknown. The same status and body
  // for both keep the reply from telling which addresses are registered.
  for (const char* email : {"frank@example.com", "nobody@example.com"}) {
    HttpReply refused = api.post("/api/auth/recover-password", recover_body(email, "red fox", "new-password"));
    EXPECT_EQ(refused.status, 401) << email;
    EXPECT_EQ(refused.body, error_body("invalid credentials"));
  }

  // Seven characters, one below the minimum. The phrase is right, so the new password is the only
  // thing that can be refused.
  HttpReply short_password =
      api.post("/api/auth/recover-password", recover_body("gina@example.com", "red fox", "1234567"));
  EXPECT_EQ(short_password.status, 400);
  EXPECT_EQ(short_password.body,
            R"({"error":"validation failed","details":"new_password: Validation error: length [{\"min\": Number(8)}]"})");
  // Here the new password is long enough, so the details name the phrase alone.
  HttpReply empty_phrase = api.post("/api/auth/recover-password", recover_body("gina@example.com", "", "password-2"));
  EXPECT_EQ(empty_phrase.status, 400);
  EXPECT_EQ(
      empty_phrase.body,
      R"({"error":"validation failed","details":"recovery_phrase: Validation error: length [{\"min\": Number(1)}]"})");

  // Settings: false removes the phrase for good; true cannot bring it back.
  HttpReply settings = api.get("/api/users/me/settings", gina.token);
  // Recovery is enabled because gina registered with a phrase.
  EXPECT_EQ(settings.body, R"({"recovery_enabled":true,"email_verified":false})");
  HttpReply removed = api.put("/api/users/me/settings", R"({"recovery_enabled":false})", gina.token);
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, R"({"recovery_enabled":false,"email_verified":false})");
  // The document is a temporary that lives to the end of this statement, so the pointer from get()
  // must not be kept beyond it.
  EXPECT_FALSE(has_key(api.user_document("gina@example.com")->get(), "recovery_phrase_hash"));
  HttpReply back_on = api.put("/api/users/me/settings", R"({"recovery_enabled":true})", gina.token);
  // The request is accepted with 200, but the reply still says false: with the hash gone there is
  // nothing left to enable.
  EXPECT_EQ(back_on.status, 200);
  EXPECT_EQ(back_on.body, R"({"recovery_enabled":false,"email_verified":false})");

  // This is the phrase she registered with, now refused in the same words as a wrong one.
  HttpReply after = api.post("/api/auth/recover-password", recover_body("gina@example.com", "red fox", "password-2"));
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.body, error_body("invalid credentials"));
}

}  // namespace
}  // namespace quellith::test
