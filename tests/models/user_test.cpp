// User: construction and its four operations (with real hashing, so kept
// few), the document it is written as, and the reader's answers for stored
// documents, the array form and values that are no user at all.
#include "models/user.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/record_test_support.h"

namespace quellith {
namespace {

using test::doc;
using test::keys_and_types;
using test::KeyType;
using test::ReadCase;
using test::Value;

// Runs a user record through hashing, writing and reading, and compares the outcome with whole
// documents and whole error texts. Tests start either from User::create, which does real hashing,
// or from stored_user, whose JSON is changed by splicing in keys or through with and without
// before read turns it into a User. Writing the record back with user_to_document then shows
// whether anything else changed. The key order of that document is also the element order of the
// array form.
const std::string kId = "0123456789abcdef01234567";

// A complete stored user, with `extra` spliced in before the closing brace.
std::string stored_user(const std::string& extra = "") {
  // The raw string breaks off inside the quotes of $oid so that kId can be joined in. The base
  // holds _id and the eight required keys; `extra` must begin with a comma, and a key already
  // present becomes a duplicate.
  return R"({"_id": {"$oid": ")" + kId + R"("}, "email": "ann@example.com", "username": "ann",
             "password_hash": "$pbkdf2-sha256$x", "recovery_enabled": false, "token_version": 3,
             "created_at": {"$date": {"$numberLong": "1700000000123"}},
             "last_active": {"$date": {"$numberLong": "1700000000123"}}, "email_verified": false)" +
         extra + "}";
}

// The document of a user without identifier and without optional values.
const std::vector<KeyType> kRequiredKeys = {
    {"email", BSON_TYPE_UTF8},           {"username", BSON_TYPE_UTF8},        {"password_hash", BSON_TYPE_UTF8},
    {"recovery_enabled", BSON_TYPE_BOOL}, {"token_version", BSON_TYPE_INT32}, {"created_at", BSON_TYPE_DATE_TIME},
    {"last_active", BSON_TYPE_DATE_TIME}, {"email_verified", BSON_TYPE_BOOL},
};

// The parsed document is a temporary that is gone once this returns, so a User must not depend on
// its memory.
Result<User> read(const std::string& json) { return user_from_bson(doc(json).get()); }

TEST(UserCreate, WithoutPhraseHasNoPhraseAndAFreshRecord) {
  // Two users share one password so that their hashes can be compared below.
  auto a = User::create("ann@example.com", "ann", "correct horse", std::nullopt);
  auto b = User::create("bob@example.com", "bob", "correct horse", std::nullopt);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_FALSE(a->_id);
  EXPECT_EQ(a->email, "ann@example.com");
  EXPECT_EQ(a->username, "ann");
  EXPECT_FALSE(a->recovery_phrase_hash);
  EXPECT_FALSE(a->recovery_enabled);
  EXPECT_EQ(a->token_version, 0);
  // The two instants are sure to agree only when both come from a single reading of the clock.
  EXPECT_EQ(a->created_at, a->last_active);
  EXPECT_FALSE(a->email_verified);
  EXPECT_FALSE(a->verification_token);
  EXPECT_FALSE(a->verification_expires);
  // Fresh salts: the same password gives different strings, each verifying.
  EXPECT_NE(a->password_hash, b->password_hash);
  auto right = a->verify_password("correct horse");
  ASSERT_TRUE(right) << right.error();
  EXPECT_TRUE(*right);
  EXPECT_TRUE(*b->verify_password("correct horse"));
  // A wrong password is a successful answer of false. Errors are kept for a check that could not
  // be carried out, so a caller has to test the result before reading the flag inside it.
  auto wrong = a->verify_password("correct horsE");
  ASSERT_TRUE(wrong) << wrong.error();
  EXPECT_FALSE(*wrong);
  // A phrase check answers false at once without a phrase.
  EXPECT_FALSE(*a->verify_recovery_phrase(""));

  // With no identifier and no optional values, the document shrinks to the eight required keys.
  EXPECT_EQ(keys_and_types(user_to_document(*a).get()), kRequiredKeys);
}

TEST(UserCreate, TheEmptyTextIsARecoveryPhrase) {
  // A present but empty view differs from nullopt: it is hashed and switches recovery on. Testing
  // the text for emptiness instead of the optional for presence would lose this case.
  auto user = User::create("ann@example.com", "ann", "pw", std::string_view(""));
  ASSERT_TRUE(user) << user.error();
  ASSERT_TRUE(user->recovery_phrase_hash);
  EXPECT_TRUE(user->recovery_enabled);
  EXPECT_TRUE(*user->verify_recovery_phrase(""));
  // A single blank is a different phrase from the empty one, so the text is not trimmed before the
  // check.
  EXPECT_FALSE(*user->verify_recovery_phrase(" "));
  const auto fields = keys_and_types(user_to_document(*user).get());
  // The eight required keys plus the phrase hash make nine. The hash sits directly after
  // password_hash, which moves recovery_enabled from index 3 to 4.
  ASSERT_EQ(fields.size(), 9u);
  EXPECT_EQ(fields[2], (KeyType{"password_hash", BSON_TYPE_UTF8}));
  EXPECT_EQ(fields[3], (KeyType{"recovery_phrase_hash", BSON_TYPE_UTF8}));
}

TEST(UserOperations, PhraseCheckAnswersFalseUnlessEnabledAndStored) {
  // Any stored string would do: the check must not look at it.
  User disabled = *read(stored_user(R"(, "recovery_phrase_hash": "not a phc string")"));
  ASSERT_TRUE(disabled.recovery_phrase_hash);
  auto answer = disabled.verify_recovery_phrase("anything");
  // The same malformed hash gives an error further down once recovery is enabled. Getting a plain
  // false here therefore shows that the flag is tested before the hash is parsed.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(*answer);

  User enabled_without_hash = *read(stored_user());
  // The opposite half: the flag is on but no hash is stored, which also answers false and is not
  // an error.
  enabled_without_hash.recovery_enabled = true;
  EXPECT_FALSE(*enabled_without_hash.verify_recovery_phrase("anything"));

  // An enabled phrase is checked, and an unreadable hash is an error.
  disabled.recovery_enabled = true;
  auto broken = disabled.verify_recovery_phrase("anything");
  ASSERT_FALSE(broken);
  // rfind with position 0 can match only at the start, so this tests for a prefix. The rest of the
  // message is left open.
  EXPECT_EQ(broken.error().rfind("Failed to parse password hash: ", 0), 0u) << broken.error();
}

TEST(UserOperations, UpdatePasswordWrapsTheTokenVersion) {
  User user = *read(stored_user());
  // This is the largest 32-bit value, and the next version must be the smallest, -2147483648.
  // Signed overflow is undefined in C++, so a bare increment of an int could not be relied on for
  // this step.
  user.token_version = 2147483647;
  const std::string old_hash = user.password_hash;
  ASSERT_TRUE(user.update_password("new secret"));
  EXPECT_EQ(user.token_version, -2147483648);
  EXPECT_NE(user.password_hash, old_hash);
  EXPECT_TRUE(*user.verify_password("new secret"));
  EXPECT_FALSE(*user.verify_password("old secret"));

  const BsonDoc written = user_to_document(user);
  bson_iter_t iter;
  // The wrapped version must also be stored as a 32-bit integer; widening it would change the type
  // of the stored field.
  ASSERT_TRUE(bson_iter_init_find(&iter, written.get(), "token_version"));
  ASSERT_EQ(bson_iter_type(&iter), BSON_TYPE_INT32);
  EXPECT_EQ(bson_iter_int32(&iter), -2147483648);
}

TEST(UserOperations, RemoveRecoveryPhraseChangesNothingElse) {
  User user = *read(stored_user(R"(, "recovery_phrase_hash": "h")"));
  user.recovery_enabled = true;
  // The copy is taken before the call and differs from the original in just the two recovery
  // fields. Comparing the full JSON of both then exposes a change to any written field.
  User expected = user;
  expected.recovery_phrase_hash.reset();
  expected.recovery_enabled = false;
  user.remove_recovery_phrase();
  EXPECT_EQ(user_to_document(user).to_json(), user_to_document(expected).to_json());
  user.remove_recovery_phrase();  // already without a phrase
  EXPECT_EQ(user_to_document(user).to_json(), user_to_document(expected).to_json());
  // Unlike update_password, removing the phrase leaves the token version at the 3 of the stored
  // base, even after two calls.
  EXPECT_EQ(user.token_version, 3);
}

TEST(UserDocument, WritesEveryFieldInOrderWithItsType) {
  // Two edge values are included: an empty verification_token, which is present and must not be
  // dropped, and an expiry of -5, an instant five milliseconds before the epoch.
  User user = *read(stored_user(R"(, "recovery_phrase_hash": "p", "verification_token": "",
                                    "verification_expires": {"$date": {"$numberLong": "-5"}})"));
  const BsonDoc written = user_to_document(user);
  EXPECT_EQ(keys_and_types(written.get()), (std::vector<KeyType>{
                                               {"_id", BSON_TYPE_OID},
                                               {"email", BSON_TYPE_UTF8},
                                               {"username", BSON_TYPE_UTF8},
                                               {"password_hash", BSON_TYPE_UTF8},
                                               {"recovery_phrase_hash", BSON_TYPE_UTF8},
                                               {"recovery_enabled", BSON_TYPE_BOOL},
                                               {"token_version", BSON_TYPE_INT32},
                                               {"created_at", BSON_TYPE_DATE_TIME},
                                               {"last_active", BSON_TYPE_DATE_TIME},
                                               {"email_verified", BSON_TYPE_BOOL},
                                               {"verification_token", BSON_TYPE_UTF8},
                                               {"verification_expires", BSON_TYPE_DATE_TIME},
                                           }));
  // Read back, it is the same record.
  auto again = user_from_bson(written.get());
  ASSERT_TRUE(again) << again.error();
  // Equal texts cover every written field at once; the checks after it tie three of them to the
  // values that went in.
  EXPECT_EQ(user_to_document(*again).to_json(), written.to_json());
  EXPECT_EQ(again->_id->to_hex(), kId);
  EXPECT_EQ(again->created_at, 1700000000123);
  EXPECT_EQ(again->verification_expires, -5);
}

TEST(UserReader, SkipsUnknownKeysAndWritesThemNoMore) {
  // "Email" differs from email in case, so it is an unknown key. If it were taken for email, its
  // integer would be refused as a duplicate or a wrong type.
  auto user = read(stored_user(R"(, "failed_login_attempts": 4,
      "last_failed_login": {"$date": {"$numberLong": "1"}}, "locked_until": null, "Email": 5)"));
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->email, "ann@example.com");
  // _id and the eight required keys remain. Reading a record and writing it back whole therefore
  // drops the keys this model does not know.
  EXPECT_EQ(keys_and_types(user_to_document(*user).get()).size(), 9u);
}

TEST(UserReader, ReadsNullOptionalsAsAbsentAndA64BitVersionInRange) {
  // The keys need not come in written order, as _id stands last here. A 64-bit token_version is
  // accepted when the value fits 32 bits, and the comparison with kRequiredKeys below shows that
  // it is written back as a 32-bit one.
  auto user = read(R"({"email": "e", "username": "u", "password_hash": "h", "recovery_phrase_hash": null,
      "recovery_enabled": true, "token_version": {"$numberLong": "5"},
      "created_at": {"$date": {"$numberLong": "0"}}, "last_active": {"$date": {"$numberLong": "0"}},
      "email_verified": true, "verification_token": null, "verification_expires": null, "_id": null})");
  ASSERT_TRUE(user) << user.error();
  EXPECT_FALSE(user->_id);
  EXPECT_FALSE(user->recovery_phrase_hash);
  EXPECT_FALSE(user->verification_token);
  EXPECT_FALSE(user->verification_expires);
  EXPECT_EQ(user->token_version, 5);
  EXPECT_EQ(keys_and_types(user_to_document(*user).get()), kRequiredKeys);
}

// Replaces one key's value in the complete stored user.
std::string with(const std::string& key, const std::string& value) {
  std::string json = stored_user();
  // The quotes are part of the search so that "email" does not stop at "email_verified". The key
  // must exist in the base: npos would carry through and make start wrap to 0, and the value would
  // then replace the entire text.
  const std::size_t at = json.find("\"" + key + "\"");
  const std::size_t start = json.find(':', at) + 1;
  std::size_t end = start;
  int depth = 0;
  bool quoted = false;
  // Finds the end of the old value, which is the first comma or closing bracket outside quotes and
  // at depth 0. For created_at the depth rises to 2 through the nested $date and $numberLong
  // objects and returns to 0, and the comma after them ends the scan.
  for (; end < json.size(); ++end) {
    const char c = json[end];
    if (quoted) {
      // Steps over the escaped character as well, so that an escaped quote does not end the string
      // early.
      if (c == '\\') ++end;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // A closing bracket at depth 0 belongs to the surrounding document. This is how the value of
      // the last key, email_verified, ends.
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      break;
    }
  }
  // The comma or brace at `end` is kept, so the text remains well formed.
  return json.substr(0, start) + " " + value + json.substr(end);
}

std::string without(const std::string& key) {
  // The value is first replaced by a plain 0. It then holds no comma or brace of its own, and the
  // next comma after the key is certain to be its separator.
  std::string json = with(key, "0");
  const std::size_t at = json.find("\"" + key + "\"");
  const std::size_t comma = json.find(',', at);
  if (comma != std::string::npos) return json.erase(at, comma + 1 - at);
  // The last key: drop the comma before it.
  const std::size_t before = json.rfind(',', at);
  // The closing brace itself stays, as the removal runs from the preceding comma up to but not
  // including it.
  return json.erase(before, json.find('}', at) - before);
}

TEST(UserReader, RefusesWithTheDeserializerTexts) {
  // An integer outside 32 bits is an invalid value, while 5.0 is an invalid type although it is a
  // whole number. A second _id is a duplicate even when it holds null, so repeats are judged by
  // key. Texts quoted in a message are escaped: a quote and a newline appear as \" and \n. The
  // last case puts a bad created_at behind a bad email, and the earlier one is reported.
  const std::vector<ReadCase> cases = {
      {"duplicate", stored_user(R"(, "username": "again")"), "duplicate field `username`"},
      {"duplicate id", stored_user(R"(, "_id": null)"), "duplicate field `_id`"},
      {"missing last required", without("email_verified"), "missing field `email_verified`"},
      {"first missing named", [] {
         // without starts from the full base and removes one key, so the second one is cut out
         // here by hand. With both gone, email is named because it comes first in field order.
         std::string json = without("email");
         const std::size_t at = json.find("\"username\"");
         return json.erase(at, json.find(',', at) + 1 - at);
       }(), "missing field `email`"},
      {"capitalised key", [] {
         std::string json = stored_user();
         // Seven characters are the key with its quotes. The renamed key is skipped as unknown,
         // which leaves email missing.
         json.replace(json.find("\"email\""), 7, "\"Email\"");
         return json;
       }(), "missing field `email`"},
      {"date as text", with("created_at", R"("2024-01-01")"), "expecting DateTime"},
      {"required date null", with("last_active", "null"), "expecting DateTime"},
      {"optional date as number", stored_user(R"(, "verification_expires": 5)"), "expecting DateTime"},
      {"version above i32", with("token_version", R"({"$numberLong": "2147483648"})"),
       "invalid value: integer `2147483648`, expected i32"},
      {"version below i32", with("token_version", R"({"$numberLong": "-2147483649"})"),
       "invalid value: integer `-2147483649`, expected i32"},
      {"version double", with("token_version", "5.0"), "invalid type: floating point `5.0`, expected i32"},
      {"version text", with("token_version", R"("5")"), "invalid type: string \"5\", expected i32"},
      {"version null", with("token_version", "null"), "invalid type: unit value, expected i32"},
      {"flag as integer", with("recovery_enabled", "1"), "invalid type: integer `1`, expected a boolean"},
      {"flag as text", with("email_verified", R"("a\"b\n")"), "invalid type: string \"a\\\"b\\n\", expected a boolean"},
      {"text as integer", with("email", "5"), "invalid type: integer `5`, expected a string"},
      {"text as 64-bit", with("username", R"({"$numberLong": "-7"})"), "invalid type: integer `-7`, expected a string"},
      {"text null", with("email", "null"), "invalid type: unit value, expected a string"},
      {"text as document", with("password_hash", R"({"a": 1})"), "invalid type: map, expected a string"},
      {"text as array", with("username", "[1]"), "invalid type: sequence, expected a string"},
      {"text as boolean", with("password_hash", "true"), "invalid type: boolean `true`, expected a string"},
      {"text as identifier", with("email", R"({"$oid": "0123456789abcdef01234567"})"),
       "invalid type: map, expected a string"},
      {"optional text as double", stored_user(R"(, "verification_token": 1.5)"),
       "invalid type: floating point `1.5`, expected a string"},
      {"identifier as text", with("_id", R"("0123456789abcdef01234567")"),
       "invalid type: string \"0123456789abcdef01234567\", expected an ObjectId"},
      {"first fault in key order", with("email", "5").replace(with("email", "5").find("\"created_at\""), 0,
                                                               R"("created_at": "x", "ignored": 1, )"),
       "invalid type: integer `5`, expected a string"},
  };
  test::expect_refusals(cases, read);
}

// Ill-formed UTF-8 of four bytes each: a stray continuation byte, an
// overlong form, a surrogate, a sequence cut short, a byte never used.
const std::vector<std::string> kNotUtf8 = {"a\x80" "bc", "\xC0\xAFxy", "\xED\xA0\x80z", "ab\xE2\x82", "\xFF" "abc"};

TEST(UserReader, RefusesATextThatIsNotUtf8NamingTheField) {
  for (const char* field : {"email", "username", "password_hash"}) {
    for (const std::string& bytes : kNotUtf8) {
      // The marker goes in as valid JSON and is then overwritten in the BSON bytes. The samples
      // are four bytes long because doc_with_bytes throws when the lengths differ.
      auto user = user_from_bson(test::doc_with_bytes(with(field, R"("@@@@")"), "@@@@", bytes).get());
      ASSERT_FALSE(user) << field;
      EXPECT_EQ(user.error(), "invalid UTF-8 in field `" + std::string(field) + "`");
    }
  }
  for (const char* field : {"recovery_phrase_hash", "verification_token"}) {
    // These optional keys are not in the base, so they are spliced in; with can only replace a key
    // that exists.
    const std::string json = stored_user(", \"" + std::string(field) + R"(": "@@@@")");
    auto user = user_from_bson(test::doc_with_bytes(json, "@@@@", kNotUtf8[0]).get());
    ASSERT_FALSE(user) << field;
    EXPECT_EQ(user.error(), "invalid UTF-8 in field `" + std::string(field) + "`");
  }
  // In the array form the position names the field.
  const BsonDoc array_doc = test::doc_with_bytes(
      R"({"v": [null, "e", "@@@@", "h", null, false, 7, {"$date": {"$numberLong": "9"}},
               {"$date": {"$numberLong": "9"}}, true, null, null]})",
      "@@@@", kNotUtf8[1]);
  // array_doc is a named variable because the iterator and the value taken from it point into its
  // memory, which must last until the reader has returned.
  bson_iter_t iter;
  ASSERT_TRUE(bson_iter_init_find(&iter, array_doc.get(), "v"));
  auto from_array = user_from_bson_value(*bson_iter_value(&iter));
  ASSERT_FALSE(from_array);
  // The marked text is at index 2. BSON arrays have nothing but numbers for keys, so the reader
  // has to supply the field name from the position.
  EXPECT_EQ(from_array.error(), "invalid UTF-8 in field `username`");

  // Valid multi-byte text reads, and an unknown key is skipped whatever it holds.
  auto fine = user_from_bson(test::doc_with_bytes(stored_user(R"(, "note": "@@@@")"), "@@@@", "\xFF\xFE\xFD\xFC").get());
  ASSERT_TRUE(fine) << fine.error();
  auto accented = read(with("username", R"("é✓")"));
  ASSERT_TRUE(accented) << accented.error();
  EXPECT_EQ(accented->username, "é✓");
}

TEST(UserReader, TakesTheArrayFormAndRefusesOtherValues) {
  // Twelve values in field order, without the brackets, which are added below. Index 6 is
  // token_version and index 10 is verification_token; the nulls at 0, 4 and 11 hold the places of
  // absent optionals.
  const std::string values = R"(null, "e", "u", "h", null, false, 7, {"$date": {"$numberLong": "9"}},
                                {"$date": {"$numberLong": "9"}}, true, "tok", null)";
  auto user = user_from_bson_value(Value("[" + values + "]").get());
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->email, "e");
  EXPECT_EQ(user->token_version, 7);
  EXPECT_EQ(user->verification_token, "tok");
  EXPECT_FALSE(user->_id);

  // Elements are checked one after another, so a wrong one is reported before a short length:
  // [null, 1] fails on the integer in the place of email. Whole doubles keep ".0", which sets them
  // apart from integers, and negative zero keeps its sign. Exponents are written out:
  // 1.8446744073709552e19 has 17 digits and gets three zeros to fill its 20 places, and -1.25e-5
  // becomes -0.0000125.
  const std::vector<ReadCase> cases = {
      {"eleven values", R"([null, "e", "u", "h", null, false, 7, {"$date": {"$numberLong": "9"}},
                            {"$date": {"$numberLong": "9"}}, true, "tok"])",
       "invalid length 11, expected struct User with 12 elements"},
      {"empty array", "[]", "invalid length 0, expected struct User with 12 elements"},
      {"wrong element before the end", R"([null, 1])", "invalid type: integer `1`, expected a string"},
      {"text", R"("ann")", "invalid type: string \"ann\", expected struct User"},
      {"integer", "7", "invalid type: integer `7`, expected struct User"},
      {"boolean", "false", "invalid type: boolean `false`, expected struct User"},
      {"null", "null", "invalid type: unit value, expected struct User"},
      {"double", "-0.25", "invalid type: floating point `-0.25`, expected struct User"},
      // Doubles in positional notation with their shortest round-trip digits.
      {"large double", R"({"$numberDouble": "1e20"})",
       "invalid type: floating point `100000000000000000000.0`, expected struct User"},
      {"small double", R"({"$numberDouble": "1e-7"})",
       "invalid type: floating point `0.0000001`, expected struct User"},
      {"fraction", "1.5", "invalid type: floating point `1.5`, expected struct User"},
      {"integral double", "5.0", "invalid type: floating point `5.0`, expected struct User"},
      {"negative zero", R"({"$numberDouble": "-0.0"})", "invalid type: floating point `-0.0`, expected struct User"},
      {"shortest digits", R"({"$numberDouble": "0.30000000000000004"})",
       "invalid type: floating point `0.30000000000000004`, expected struct User"},
      {"digits then zeros", R"({"$numberDouble": "1.8446744073709552e19"})",
       "invalid type: floating point `18446744073709552000.0`, expected struct User"},
      {"small with digits", R"({"$numberDouble": "-1.25e-5"})",
       "invalid type: floating point `-0.0000125`, expected struct User"},
      {"infinity", R"({"$numberDouble": "Infinity"})", "invalid type: floating point `inf`, expected struct User"},
      {"negative infinity", R"({"$numberDouble": "-Infinity"})",
       "invalid type: floating point `-inf`, expected struct User"},
      {"not a number", R"({"$numberDouble": "NaN"})", "invalid type: floating point `NaN`, expected struct User"},
  };
  // The Value temporary keeps the holder document alive during the call. The error text must
  // outlast it, since it is compared after the lambda has returned.
  test::expect_refusals(cases, [](const std::string& json) { return user_from_bson_value(Value(json).get()); });
}

}  // namespace
}  // namespace quellith
