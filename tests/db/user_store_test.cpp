// The store's user operations against the development store: the stored
// document of a new account, exact look-ups, whole-document saves that drop
// the lockout keys and never create, deletes, and unreadable documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/record_store_fixture.h"

namespace quellith {
namespace {

using test::FieldInfo;
using test::MongoInspector;

// Works the account side of the store from both ends: a case acts through `run(store()...)` and
// checks the raw BSON with `inspector()`, or plants raw JSON with the inspector and reads it
// through the store. Look-ups answer in layers, an outer result that fails with a message and an
// inner one that is empty when nothing matched, so the outer layer is tested before the inner is
// dereferenced. Two cases arm a fail point on the server; it outlives the call it is meant for, so
// they clear it again themselves.
class UserStoreTest : public test::RecordStoreTest {};

TEST_F(UserStoreTest, CreateUserStoresTheIdentifierFirstAndTheRecordsKeys) {
  auto plain = User::create("ann@example.com", "ann", "pw", std::nullopt);
  auto with_phrase = User::create("bob@example.com", "bob", "pw", std::string_view("phrase"));
  ASSERT_TRUE(plain && with_phrase);
  auto plain_id = run(store().create_user(*plain));
  auto phrase_id = run(store().create_user(*with_phrase));
  ASSERT_TRUE(plain_id) << plain_id.error();
  ASSERT_TRUE(phrase_id) << phrase_id.error();
  ASSERT_TRUE(*plain_id && *phrase_id);
  EXPECT_NE(**plain_id, **phrase_id);

  const auto plain_doc = inspector().find_one("users", R"({"email": "ann@example.com"})");
  ASSERT_TRUE(plain_doc);
  // The list is compared in order and with types, so a moved key or a `token_version` written as
  // int64 fails here. An account without a phrase has no `recovery_phrase_hash` key at all, rather
  // than one holding null.
  EXPECT_EQ(MongoInspector::fields(plain_doc->get()), (std::vector<FieldInfo>{
                                                          {"_id", BSON_TYPE_OID},
                                                          {"email", BSON_TYPE_UTF8},
                                                          {"username", BSON_TYPE_UTF8},
                                                          {"password_hash", BSON_TYPE_UTF8},
                                                          {"recovery_enabled", BSON_TYPE_BOOL},
                                                          {"token_version", BSON_TYPE_INT32},
                                                          {"created_at", BSON_TYPE_DATE_TIME},
                                                          {"last_active", BSON_TYPE_DATE_TIME},
                                                          {"email_verified", BSON_TYPE_BOOL},
                                                      }));
  bson_iter_t iter;
  ASSERT_TRUE(bson_iter_init_find(&iter, plain_doc->get(), "_id"));
  // The identifier answered by `create_user` must be the one in the stored document. The buffer
  // takes 24 hex digits and the terminating zero.
  EXPECT_EQ(ObjectId::parse([&] {
              char hex[25];
              bson_oid_to_string(bson_iter_oid(&iter), hex);
              return std::string(hex);
            }())
                .value(),
            **plain_id);

  const auto phrase_doc = inspector().find_one("users", R"({"email": "bob@example.com"})");
  ASSERT_TRUE(phrase_doc);
  const std::vector<std::string> keys = MongoInspector::keys(phrase_doc->get());
  // Only the names are compared this time. The phrase adds one key, between `password_hash` and
  // `recovery_enabled`, and moves no other.
  EXPECT_EQ(keys, (std::vector<std::string>{"_id", "email", "username", "password_hash", "recovery_phrase_hash",
                                            "recovery_enabled", "token_version", "created_at", "last_active",
                                            "email_verified"}));
}

// Fills a record by hand instead of through `User::create`, so the hash is the literal "h" and
// both times are the same fixed millisecond count. `_id` is not set here; callers take the
// identifier from the answer of `create_user`.
User stored_record(std::string email) {
  User user;
  user.email = std::move(email);
  user.username = "u";
  user.password_hash = "h";
  user.created_at = user.last_active = 1700000000000;
  return user;
}

TEST_F(UserStoreTest, LooksUpByTheExactAddressAndByIdentifier) {
  auto id = run(store().create_user(stored_record("Ann@Example.com")));
  ASSERT_TRUE(id && *id);

  auto found = run(store().find_user_by_email("Ann@Example.com"));
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->_id, **id);
  // Each variant differs from the stored address only in letter case or by one space at an end, so
  // a look-up that folds case or trims would find the account. Absence is a success with an empty
  // inner value, not an error.
  for (const char* other : {"ann@example.com", "Ann@Example.coM", " Ann@Example.com", "Ann@Example.com "}) {
    auto missing = run(store().find_user_by_email(other));
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(*missing) << other;
  }

  auto by_id = run(store().find_user_by_id(**id));
  ASSERT_TRUE(by_id && *by_id);
  EXPECT_EQ((*by_id)->email, "Ann@Example.com");
  auto no_id = run(store().find_user_by_id(ObjectId::generate()));
  ASSERT_TRUE(no_id) << no_id.error();
  EXPECT_FALSE(*no_id);
}

TEST_F(UserStoreTest, UpdateReplacesTheWholeDocumentAndNeverCreates) {
  // The planted document differs from what the store writes in two ways: `token_version` is an
  // int64, and three lockout keys are present. After the save the version must be an int32 5 and
  // the lockout keys must be gone, which a field-by-field update would not achieve.
  inspector().insert_json("users", R"({"_id": {"$oid": "0123456789abcdef01234567"}, "email": "a@x", "username": "u",
      "password_hash": "h", "recovery_enabled": false, "token_version": {"$numberLong": "5"},
      "created_at": {"$date": {"$numberLong": "1"}}, "last_active": {"$date": {"$numberLong": "1"}},
      "email_verified": false, "failed_login_attempts": 4, "last_failed_login": {"$date": {"$numberLong": "2"}},
      "locked_until": {"$date": {"$numberLong": "3"}}})");
  auto found = run(store().find_user_by_email("a@x"));
  ASSERT_TRUE(found && *found) << (found ? "absent" : found.error());
  User user = **found;
  EXPECT_EQ(user.token_version, 5);
  user.username = "renamed";
  ASSERT_TRUE(run(store().update_user(user)));

  const auto saved = inspector().find_json("users");
  EXPECT_EQ(saved, (std::vector<std::string>{
                       R"({ "_id" : { "$oid" : "0123456789abcdef01234567" }, "email" : "a@x", "username" : "renamed",)"
                       R"( "password_hash" : "h", "recovery_enabled" : false, "token_version" : { "$numberInt" : "5" },)"
                       R"( "created_at" : { "$date" : { "$numberLong" : "1" } }, "last_active" : { "$date" : { "$numberLong" : "1" } },)"
                       R"( "email_verified" : false })"}));

  // A record without an identifier, or with one not stored, changes nothing.
  User loose = user;
  loose._id.reset();
  loose.username = "loose";
  ASSERT_TRUE(run(store().update_user(loose)));
  loose._id = ObjectId::generate();
  ASSERT_TRUE(run(store().update_user(loose)));
  // Comparing the whole listing rules out both a changed document and an added one; "loose" would
  // show up in either case.
  EXPECT_EQ(inspector().find_json("users"), saved);
}

TEST_F(UserStoreTest, DeleteRemovesOneAccountAndAnUnknownIdentifierIsSuccess) {
  auto id = run(store().create_user(stored_record("a@x")));
  ASSERT_TRUE(run(store().create_user(stored_record("b@x"))));
  ASSERT_TRUE(id && *id);
  ASSERT_TRUE(run(store().delete_user(**id)));
  // The repeated call is deliberate: the first one removed the account, so this one matches
  // nothing and must still succeed.
  ASSERT_TRUE(run(store().delete_user(**id)));
  EXPECT_EQ(inspector().count("users"), 1u);
  EXPECT_EQ(inspector().count("users", R"({"email": "b@x"})"), 1u);
}

TEST_F(UserStoreTest, AnUnreadableDocumentFailsTheLookUp) {
  // Every key that `stored_record` accounts are saved with is here except `username`, so the
  // message can name only that one. The look-up has to fail rather than answer that the account is
  // absent.
  inspector().insert_json("users", R"({"email": "a@x", "password_hash": "h", "recovery_enabled": false,
      "token_version": 1, "created_at": {"$date": {"$numberLong": "1"}},
      "last_active": {"$date": {"$numberLong": "1"}}, "email_verified": false})");
  auto found = run(store().find_user_by_email("a@x"));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "missing field `username`");
}

TEST_F(UserStoreTest, ServerFailuresAnswerTheDriverMessage) {
  test::configure_fail_point(uri(), R"({"configureFailPoint": "failCommand", "mode": {"times": 1},
      "data": {"failCommands": ["insert"], "errorCode": 2, "errmsg": "refused by test", "collection": "users"}})");
  auto refused = run(store().create_user(stored_record("a@x")));
  // Cleared before the assertions, because a failing ASSERT leaves the test at once and would
  // leave the fail point armed.
  test::clear_fail_point(uri());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refused by test");
  EXPECT_EQ(inspector().count("users"), 0u);
}

TEST_F(UserStoreTest, FindTokenVersionReadsOnlyAnIntegerOfEitherWidth) {
  struct Case {
    const char* stored;  // the document's token_version, as extended JSON
    // Empty when the stored value does not count as an integer. 4294967296 is 2^32, which would
    // come back as 0 if it were cut to 32 bits; the string, the double 3.0, null and the
    // differently spelled key must all give no integer.
    std::optional<std::int64_t> integer;
  };
  const std::vector<Case> cases = {
      {R"("token_version": 3)", 3},
      {R"("token_version": {"$numberLong": "-4"})", -4},
      {R"("token_version": {"$numberLong": "4294967296"})", std::int64_t{4294967296}},
      {R"("token_version": "3")", std::nullopt},
      {R"("token_version": 3.0)", std::nullopt},
      {R"("token_version": null)", std::nullopt},
      {R"("Token_version": 3)", std::nullopt},
  };
  for (const Case& c : cases) {
    const ObjectId id = ObjectId::generate();
    // The document holds nothing but an identifier and the version entry, so the call succeeds
    // only if it does not need the other user fields.
    inspector().insert_json("users", R"({"_id": {"$oid": ")" + id.to_hex() + R"("}, )" + c.stored + "}");
    auto found = run(store().find_token_version(id));
    ASSERT_TRUE(found) << found.error();
    // A user whose version is not an integer is still found: the inner value is present and only
    // its `integer` is empty. That keeps this case apart from the absent user checked after the
    // loop.
    ASSERT_TRUE(*found) << c.stored;
    EXPECT_EQ((*found)->integer, c.integer) << c.stored;
  }
  // No user with that identifier (the documents above are not read as users).
  auto absent = run(store().find_token_version(ObjectId::generate()));
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(*absent);
}

TEST_F(UserStoreTest, TokenVersionThenUserSendsTheSecondFindOnlyWhenAdmitted) {
  auto created = User::create("cy@example.com", "cy", "pw", std::nullopt);
  ASSERT_TRUE(created);
  auto stored = run(store().create_user(*created));
  ASSERT_TRUE(stored && *stored);
  const ObjectId id = **stored;
  const std::string fail_finds = R"({"configureFailPoint": "failCommand", "mode": {"times": N},
      "data": {"failCommands": ["find"], "errorCode": 2, "errmsg": "refused by test", "collection": "users"}})";
  // Arms the fail point for the next `n` finds on `users`. The first capital N in the template is
  // the count's placeholder, so no N may be put before it; the work is done on a copy to keep the
  // template usable for the next call.
  auto fail_next_finds = [&](int n) {
    std::string command = fail_finds;
    command.replace(command.find('N'), 1, std::to_string(n));
    test::configure_fail_point(uri(), command);
  };

  // Admitted: the version as `find_token_version` reads it, then the user.
  std::optional<FoundTokenVersion> seen;
  auto admitted = run(store().find_token_version_then_user(id, [&](const FoundTokenVersion& v) {
    seen.emplace(v);
    return true;
  }));
  // Three layers are checked in turn: the callback ran, the find succeeded, and a user was there.
  // Only then may `integer` be read.
  ASSERT_TRUE(seen && *seen && **seen);
  EXPECT_EQ((**seen)->integer, 0);
  ASSERT_TRUE(admitted.token_version && *admitted.token_version);
  EXPECT_EQ((*admitted.token_version)->integer, 0);
  ASSERT_TRUE(admitted.user && *admitted.user && **admitted.user) << "the user was not read";
  EXPECT_EQ((**admitted.user)->email, "cy@example.com");

  // Each find is a request of its own: the first fails, the second reads the user.
  fail_next_finds(1);
  // The callback admits whatever it is given, a failed find included, so the second find goes out
  // although the first was refused. The two outcomes are reported separately.
  auto first_failed = run(store().find_token_version_then_user(id, [](const FoundTokenVersion&) { return true; }));
  ASSERT_FALSE(first_failed.token_version);
  EXPECT_NE(first_failed.token_version.error().find("refused by test"), std::string::npos);
  ASSERT_TRUE(first_failed.user && *first_failed.user && **first_failed.user);

  // Not admitted: no second find is sent (the next failure is left for the
  // find after it).
  fail_next_finds(2);
  auto refused = run(store().find_token_version_then_user(id, [](const FoundTokenVersion&) { return false; }));
  EXPECT_FALSE(refused.token_version);
  EXPECT_FALSE(refused.user);
  // Two failures were armed and the refused call used one, so this find takes the other and the
  // next succeeds. Had the refused call sent its second find, both would be spent and this line
  // would see a success.
  EXPECT_FALSE(run(store().find_token_version(id)));
  EXPECT_TRUE(run(store().find_token_version(id)));
  test::clear_fail_point(uri());
}

}  // namespace
}  // namespace quellith
