// Registration and login end to end: the answers, the stored user and audit
// documents (key order and BSON types), validation bodies, duplicate
// addresses, and the failed-login lockout with its end.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "e2e/account_api.h"

namespace quellith::test {
namespace {

using Fields = std::vector<FieldInfo>;

// Compared with == against the stored fields, so a changed order, type or number of keys fails.
// The lockout keys are not among them: a new user does not have them.
const Fields kNewUserFields = {
    {"_id", BSON_TYPE_OID},          {"email", BSON_TYPE_UTF8},          {"username", BSON_TYPE_UTF8},
    {"password_hash", BSON_TYPE_UTF8}, {"recovery_enabled", BSON_TYPE_BOOL}, {"token_version", BSON_TYPE_INT32},
    {"created_at", BSON_TYPE_DATE_TIME}, {"last_active", BSON_TYPE_DATE_TIME}, {"email_verified", BSON_TYPE_BOOL},
};

// The resource keys are stored as null, not left out. An entry for an unknown address has null in
// user_id as well and therefore does not equal this list.
const Fields kAuditFields = {
    {"_id", BSON_TYPE_OID},          {"event_type", BSON_TYPE_UTF8}, {"user_id", BSON_TYPE_OID},
    {"email", BSON_TYPE_UTF8},       {"ip_address", BSON_TYPE_UTF8}, {"resource_type", BSON_TYPE_NULL},
    {"resource_id", BSON_TYPE_NULL}, {"timestamp", BSON_TYPE_DATE_TIME},
};

std::string text_of(const bson_t* doc, const char* key) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, doc, key) || !BSON_ITER_HOLDS_UTF8(&it)) return "<none>";
  return bson_iter_utf8(&it, nullptr);
}

// The buffer takes 24 hexadecimal digits and the terminating zero.
std::string oid_of(const bson_t* doc, const char* key) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, doc, key) || !BSON_ITER_HOLDS_OID(&it)) return "<none>";
  char hex[25];
  bson_oid_to_string(bson_iter_oid(&it), hex);
  return hex;
}

// Dates come back as milliseconds since the epoch and need their own branch, as bson_iter_as_int64
// does not convert them. A missing key gives -1 but a null gives 0, so a result of 0 alone does
// not prove that a number is stored.
std::int64_t int_of(const bson_t* doc, const char* key) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, doc, key)) return -1;
  if (BSON_ITER_HOLDS_DATE_TIME(&it)) return bson_iter_date_time(&it);
  return bson_iter_as_int64(&it);
}

// Carries only the HTTP version; each test builds its own AccountApi and so starts with no
// accounts.
class RegistrationLogin : public ::testing::TestWithParam<HttpVersion> {};

TEST_P(RegistrationLogin, register_then_login_then_read_the_profile) {
  AccountApi api(GetParam());

  // Registration: 201, the values as sent, a token for the new identifier.
  HttpReply registered = api.post("/api/auth/register",
                                  R"({"email":"Ann@Example.com","username":"ann","password":"s3cret-pass"})");
  ASSERT_EQ(registered.status, 201) << registered.body;
  EXPECT_EQ(registered.header("content-type"), "application/json");
  // A missing member becomes an empty string, and the size check below then stops the test without
  // an exception.
  const std::string id = json_text(registered.body, "user_id").value_or("");
  const std::string token = json_text(registered.body, "token").value_or("");
  ASSERT_EQ(id.size(), 24u);
  // The token and identifier cannot be predicted, so they are taken from the body and put back
  // into the expected text. The comparison still covers the key order, the other values and the
  // absence of anything further.
  EXPECT_EQ(registered.body, R"({"token":")" + token + R"(","user_id":")" + id +
                                 R"(","email":"Ann@Example.com","username":"ann"})");
  // The payload is checked at its start and its tail only, because the times between them differ
  // from run to run. The tail carries token_version 0, the version a new user is stored with.
  const std::string claims = token_payload(token);
  EXPECT_TRUE(claims.starts_with(R"({"sub":")" + id + R"(","exp":)")) << claims;
  EXPECT_NE(claims.find(R"(,"user_id":")" + id + R"(","email":"Ann@Example.com","token_version":0})"),
            std::string::npos)
      << claims;
  // The token lives 900 seconds, 15 minutes. Taking the difference of the two claims makes the
  // check independent of the clock.
  EXPECT_EQ(*json_integer(claims, "exp") - *json_integer(claims, "iat"), 900);

  // The stored user: nine keys without a phrase, `_id` first, int32 version.
  auto stored = api.user_document("Ann@Example.com");
  ASSERT_TRUE(stored);
  EXPECT_EQ(MongoInspector::fields(stored->get()), kNewUserFields);
  EXPECT_EQ(oid_of(stored->get(), "_id"), id);
  // Equal to the millisecond, so a new user's two times have to come from a single reading of the
  // clock.
  EXPECT_EQ(int_of(stored->get(), "created_at"), int_of(stored->get(), "last_active"));

  // Login: 200 with the stored values.
  HttpReply logged_in = api.login("Ann@Example.com", "s3cret-pass");
  ASSERT_EQ(logged_in.status, 200) << logged_in.body;
  const std::string login_token = json_text(logged_in.body, "token").value_or("");
  // The login's token is a new one, but the body has the same shape and values as the
  // registration's.
  EXPECT_EQ(logged_in.body, R"({"token":")" + login_token + R"(","user_id":")" + id +
                                R"(","email":"Ann@Example.com","username":"ann"})");

  // The profile, with the login's token.
  HttpReply profile = api.get("/api/users/me", login_token);
  ASSERT_EQ(profile.status, 200) << profile.body;
  // `stored` was read before the login, yet its creation time is expected for last_active too: the
  // login must not have moved it. Both appear as plain numbers of milliseconds.
  const std::string created = std::to_string(int_of(stored->get(), "created_at"));
  EXPECT_EQ(profile.body, R"({"id":")" + id + R"(","email":"Ann@Example.com","username":"ann","created_at":)" +
                              created + R"(,"last_active":)" + created + R"(,"email_verified":false})");

  // Two "login_success" entries, eight keys each, nulls for the resource.
  auto entries = api.audit_entries("Ann@Example.com");
  // Registration writes a "login_success" entry as well as the login does; reading the profile
  // writes none.
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    EXPECT_EQ(MongoInspector::fields(entry.get()), kAuditFields);
    EXPECT_EQ(text_of(entry.get(), "event_type"), "login_success");
    EXPECT_EQ(oid_of(entry.get(), "user_id"), id);
    EXPECT_EQ(text_of(entry.get(), "ip_address"), "0.0.0.0");
  }
}

// Test names end in /http1 or /http2, which tells in a report which protocol failed.
INSTANTIATE_TEST_SUITE_P(Protocols, RegistrationLogin, ::testing::Values(HttpVersion::http1, HttpVersion::http2),
                         [](const auto& info) { return info.param == HttpVersion::http2 ? "http2" : "http1"; });

TEST(Registration, refuses_a_taken_address_and_accepts_one_differing_in_case) {
  AccountApi api(HttpVersion::http2);
  api.register_account("bob@example.com", "password-1", "blue whale");

  // With a phrase the user has ten keys: the phrase hash after the password's.
  auto stored = api.user_document("bob@example.com");
  ASSERT_TRUE(stored);
  // Positions count from 0: _id, email, username, password_hash, then the phrase hash at 4. The
  // ASSERT on the size comes first because of that index.
  auto keys = MongoInspector::keys(stored->get());
  ASSERT_EQ(keys.size(), 10u);
  EXPECT_EQ(keys[4], "recovery_phrase_hash");

  // The username is a different one, so the conflict can only come from the address.
  HttpReply again = api.post("/api/auth/register",
                             R"({"email":"bob@example.com","username":"other","password":"password-2"})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, error_body("user already exists"));

  // Validation comes before the look-up: a short password is 400, not 409.
  HttpReply invalid = api.post("/api/auth/register",
                               R"({"email":"bob@example.com","username":"other","password":"1234567"})");
  // Seven characters, one short of the minimum, on an address that is already taken: both refusals
  // would apply, and the order of the checks decides.
  EXPECT_EQ(invalid.status, 400);
  EXPECT_EQ(invalid.body,
            R"({"error":"validation failed","details":"password: Validation error: length [{\"min\": Number(8)}]"})");

  api.register_account("Bob@example.com", "password-3");
  // Two users, bob and Bob: addresses are compared with case, and neither the 409 nor the 400 left
  // a document behind.
  EXPECT_EQ(api.store().count("users"), 2u);
}

TEST(Registration, two_registrations_of_one_address_at_once_give_one_account) {
  AccountApi api;
  const std::string body = R"({"email":"twin@example.com","username":"twin","password":"password-1"})";
  // Each request gets a thread of its own through std::launch::async; deferred tasks would run one
  // after the other at get() and never meet.
  auto first = std::async(std::launch::async, [&] { return api.post("/api/auth/register", body).status; });
  auto second = std::async(std::launch::async, [&] { return api.post("/api/auth/register", body).status; });
  std::vector<long> statuses = {first.get(), second.get()};
  // Either request may win, so the statuses are sorted before they are compared. Two 201s or two
  // 409s both fail.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<long>{201, 409}));
  // Statuses alone would not reveal a second document saved behind a 409, so the store is counted
  // as well.
  EXPECT_EQ(api.store().count("users", R"({"email":"twin@example.com"})"), 1u);
}

TEST(Registration, validation_bodies_name_each_failing_field) {
  AccountApi api;
  struct Case {
    std::string body;
    // Each line is written as it stands inside the JSON string of the reply, with the backslashes
    // before its quotes.
    std::vector<std::string> lines;  // in any order
  };
  // The first two cases break one rule each: an address without an @, and a username of two
  // characters where three are the minimum. The third breaks two at once, a blank in the address
  // and a password of five characters, and so expects two lines.
  const std::vector<Case> cases = {
      {R"({"email":"not-an-address","username":"ann","password":"password-1"})",
       {"email: Validation error: email [{}]"}},
      {R"({"email":"a@example.com","username":"an","password":"password-1"})",
       {R"(username: Validation error: length [{\"min\": Number(3)}])"}},
      {R"({"email":"a b@example.com","username":"ann","password":"short"})",
       {"email: Validation error: email [{}]", R"(password: Validation error: length [{\"min\": Number(8)}])"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    HttpReply reply = api.post("/api/auth/register", c.body);
    EXPECT_EQ(reply.status, 400);
    std::vector<std::string> expected;
    std::string joined;
    // "\\n" is a backslash and an n, the JSON escape for a line break as it appears in the raw
    // body, not a real line break.
    for (const auto& line : c.lines) joined += (joined.empty() ? "" : "\\n") + line;
    // The order of the failing fields is not fixed. With at most two lines, forward and reversed
    // cover every order; a case with three would need more permutations.
    std::string reversed;
    for (auto it = c.lines.rbegin(); it != c.lines.rend(); ++it) reversed += (reversed.empty() ? "" : "\\n") + *it;
    const std::string prefix = R"({"error":"validation failed","details":")";
    EXPECT_TRUE(reply.body == prefix + joined + "\"}" || reply.body == prefix + reversed + "\"}") << reply.body;
  }
  // A password of eight characters, some of them multi-byte, passes.
  EXPECT_EQ(api.post("/api/auth/register", R"({"email":"u@example.com","username":"ünï","password":"pässwörd"})").status,
            201);
  // One user and one audit entry, both from the accepted registration: the three refused ones
  // stored nothing.
  EXPECT_EQ(api.store().count("users"), 1u);
  EXPECT_EQ(api.store().count("audit_logs"), 1u);
}

// The two failures may differ in the audit log but not in the reply, which would otherwise tell
// whether an address has an account.
TEST(Login, unknown_address_and_wrong_password_answer_alike) {
  AccountApi api(HttpVersion::http2);
  Account carol = api.register_account("carol@example.com");

  HttpReply unknown = api.login("nobody@example.com", "whatever");
  HttpReply wrong = api.login("carol@example.com", "x");  // one character passes validation
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(unknown.body, error_body("invalid credentials"));
  EXPECT_EQ(wrong.status, 401);
  // Compared with the other reply itself, so the two have to stay identical even if the wording
  // changes.
  EXPECT_EQ(wrong.body, unknown.body);
  // header() gives an empty result when the header is absent, which is what is expected here
  // despite the 401.
  EXPECT_FALSE(unknown.header("www-authenticate"));

  // The unknown address leaves nothing in "users" and a null user in its entry.
  EXPECT_EQ(api.store().count("users"), 1u);
  auto unknown_entries = api.audit_entries("nobody@example.com");
  ASSERT_EQ(unknown_entries.size(), 1u);
  auto fields = MongoInspector::fields(unknown_entries[0].get());
  ASSERT_EQ(fields.size(), 8u);
  // Index 2 is the place of user_id in kAuditFields: the key is kept in its position and only its
  // type changes to null.
  EXPECT_EQ(fields[2], (FieldInfo{"user_id", BSON_TYPE_NULL}));
  EXPECT_EQ(text_of(unknown_entries[0].get(), "event_type"), "login_failed");

  auto carol_entries = api.audit_entries("carol@example.com");
  ASSERT_EQ(carol_entries.size(), 2u);  // the registration's, then the failure
  EXPECT_EQ(text_of(carol_entries[1].get(), "event_type"), "login_failed");
  // Here the account is known, so the failed entry carries its identifier and not null.
  EXPECT_EQ(oid_of(carol_entries[1].get(), "user_id"), carol.user_id);

  // An empty password is stopped by validation with 400, so it is not treated as a wrong password.
  HttpReply empty = api.login("carol@example.com", "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body,
            R"({"error":"validation failed","details":"password: Validation error: length [{\"min\": Number(1)}]"})");
}

TEST(Login, five_failures_lock_the_account_until_locked_until_passes) {
  AccountApi api;
  api.register_account("dave@example.com", "right-password");

  // Four failures, a success, four failures: no lock, the success reset the count.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(api.login("dave@example.com", "wrong").status, 401);
  // Comes before the fifth failure. Without the reset, the next wrong login would be the fifth and
  // the one after it would answer 429, failing the loop below.
  EXPECT_EQ(api.login("dave@example.com", "right-password").status, 200);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(api.login("dave@example.com", "wrong").status, 401);
  // Four and not eight: counting began again after the success.
  EXPECT_EQ(int_of(api.user_document("dave@example.com")->get(), "failed_login_attempts"), 4);
  // The failure that sets the lock is itself still answered with 401.
  EXPECT_EQ(api.login("dave@example.com", "wrong").status, 401);  // the fifth

  auto locked = api.user_document("dave@example.com");
  ASSERT_TRUE(locked);
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init_find(&it, locked->get(), "failed_login_attempts"));
  EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_INT32);
  EXPECT_EQ(bson_iter_int32(&it), 5);
  // Kept for two uses: measuring the length of the lock and, at the end, showing that a successful
  // login leaves this field alone.
  const std::int64_t last_failure = int_of(locked->get(), "last_failed_login");
  // 15 minutes from the failure (the failure's instant is read just after).
  const std::int64_t lock_length = int_of(locked->get(), "locked_until") - last_failure;
  // At most 900,000 ms, because locked_until is derived from the slightly earlier instant. The
  // lower bound of 840,000 ms leaves a minute for the delay between the two readings.
  EXPECT_LE(lock_length, 15 * 60 * 1000);
  EXPECT_GT(lock_length, 14 * 60 * 1000);
  // Taken after the fifth failure, so the two refused attempts below can be shown to add no entry.
  const std::size_t entries_before = api.audit_entries("dave@example.com").size();

  // Locked: even the right password is refused, and the attempt leaves no trace.
  HttpReply refused = api.login("dave@example.com", "right-password");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body,
            R"({"error":"account is temporarily locked due to too many failed attempts","retry_after":"please try again later"})");
  // The wrong password gets the same 429 as the right one, so a locked account does not reveal
  // whether a guess was correct.
  EXPECT_EQ(api.login("dave@example.com", "wrong").status, 429);
  EXPECT_EQ(int_of(api.user_document("dave@example.com")->get(), "failed_login_attempts"), 5);
  EXPECT_EQ(api.audit_entries("dave@example.com").size(), entries_before);

  // The lock runs out: the right password answers 200 and resets the count.
  api.set_user_fields("dave@example.com", R"({"locked_until":{"$date":{"$numberLong":"1000"}}})");
  // locked_until now lies one second after the epoch, long past, which spares a wait of 15
  // minutes. The count is still 5 at this point, so the login is let through because of the
  // expired time and not because of a lower count.
  EXPECT_EQ(api.login("dave@example.com", "right-password").status, 200);
  auto reset = api.user_document("dave@example.com");
  // The 0 is a stored value: a removed key would give -1.
  EXPECT_EQ(int_of(reset->get(), "failed_login_attempts"), 0);
  ASSERT_TRUE(bson_iter_init_find(&it, reset->get(), "locked_until"));
  // The type is checked directly because int_of gives 0 for a null and could not tell it from a
  // number. The key stays in the document, unlike after a recovery.
  EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_NULL);
  // The success resets the count and the lock but keeps the time of the last failure.
  EXPECT_EQ(int_of(reset->get(), "last_failed_login"), last_failure);
}

}  // namespace
}  // namespace quellith::test
