// Share and Permission: Share::create, the document a share is written as,
// permission names, and the reader's answers for stored documents, the array
// form and plain values.
#include "models/share.h"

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

// Takes a share from creation to its stored document and back, comparing both directions with
// fixed texts. stored_share supplies a valid stored form, which the reader tests alter and pass to
// read. The writer tests go from Share::create through share_to_document and then into
// share_from_bson. A share can also arrive as a bare BSON value, where an array is read by
// position and the plain values tried are refused. A result holds either a Share or an error text,
// so success is asserted before looking inside.
const ObjectId kOwner = *ObjectId::parse("aaaaaaaaaaaaaaaaaaaaaaaa");
const ObjectId kTarget = *ObjectId::parse("bbbbbbbbbbbbbbbbbbbbbbbb");
const ObjectId kResource = *ObjectId::parse("cccccccccccccccccccccccc");

// `extra` lands just before the closing brace, so it must begin with a comma. The base leaves out
// resource_id and expires_at, which a case can add freely; adding a key the base already has, such
// as active, makes a duplicate.
std::string stored_share(const std::string& extra = "", const std::string& permissions = R"(["read", "admin"])") {
  return R"({"_id": {"$oid": "dddddddddddddddddddddddd"}, "owner_id": {"$oid": "aaaaaaaaaaaaaaaaaaaaaaaa"},
             "target_user_id": {"$oid": "bbbbbbbbbbbbbbbbbbbbbbbb"}, "resource_type": "doc",
             "permissions": )" +
         permissions + R"(, "created_at": {"$date": {"$numberLong": "77"}}, "active": true)" + extra + "}";
}

// The temporary document lives until the end of this expression, so its pointer is good for the
// call and no longer.
Result<Share> read(const std::string& json) { return share_from_bson(doc(json).get()); }

TEST(Permission, NamesInTableOrderAndExactReading) {
  std::vector<std::string> names;
  for (const Permission p : kAllPermissions) names.emplace_back(permission_name(p));
  EXPECT_EQ(names, (std::vector<std::string>{"read", "write", "delete", "share", "admin"}));
  // delete is a C++ keyword, so the enumerator is del while the stored name stays "delete".
  // Reading is exact: another case, a trailing blank or the enumerator's own spelling gives no
  // permission.
  EXPECT_EQ(permission_from_name("delete"), Permission::del);
  EXPECT_FALSE(permission_from_name("Read"));
  EXPECT_FALSE(permission_from_name("read "));
  EXPECT_FALSE(permission_from_name("del"));
}

TEST(ShareCreate, IsActiveWithoutIdentifierAndWrittenWithoutAbsentKeys) {
  // Two clock readings around the call bracket created_at. The bounds are inclusive because all
  // three instants can fall in the same millisecond.
  const Instant before = now_millis();
  const Share share = Share::create(kOwner, kTarget, "doc", std::nullopt, {}, std::nullopt);
  EXPECT_FALSE(share._id);
  EXPECT_TRUE(share.active);
  EXPECT_GE(share.created_at, before);
  EXPECT_LE(share.created_at, now_millis());
  const BsonDoc written = share_to_document(share);
  // Absent _id, resource_id and expires_at leave no key at all, unlike the absent optionals of an
  // audit entry, which are written as null.
  EXPECT_EQ(keys_and_types(written.get()), (std::vector<KeyType>{
                                               {"owner_id", BSON_TYPE_OID},
                                               {"target_user_id", BSON_TYPE_OID},
                                               {"resource_type", BSON_TYPE_UTF8},
                                               {"permissions", BSON_TYPE_ARRAY},
                                               {"created_at", BSON_TYPE_DATE_TIME},
                                               {"active", BSON_TYPE_BOOL},
                                           }));
  // An empty list is an empty array and reads back empty.
  auto again = share_from_bson(written.get());
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->permissions.empty());
}

TEST(ShareDocument, WritesEveryFieldInOrderAndKeepsRepeats) {
  Share share = Share::create(kOwner, kTarget, "Doc", kResource,
                              {Permission::read, Permission::read, Permission::admin, Permission::del}, 1234);
  share._id = *ObjectId::parse("dddddddddddddddddddddddd");
  // create stamps the current time, so it is replaced by a fixed instant to make the expected text
  // below repeatable.
  share.created_at = 99;
  const BsonDoc written = share_to_document(share);
  EXPECT_EQ(keys_and_types(written.get()), (std::vector<KeyType>{
                                               {"_id", BSON_TYPE_OID},
                                               {"owner_id", BSON_TYPE_OID},
                                               {"target_user_id", BSON_TYPE_OID},
                                               {"resource_type", BSON_TYPE_UTF8},
                                               {"resource_id", BSON_TYPE_OID},
                                               {"permissions", BSON_TYPE_ARRAY},
                                               {"expires_at", BSON_TYPE_DATE_TIME},
                                               {"created_at", BSON_TYPE_DATE_TIME},
                                               {"active", BSON_TYPE_BOOL},
                                           }));
  // The permissions are a list and not a set: the second read stays in its place, and del is
  // written under its stored name "delete".
  EXPECT_EQ(written.to_json(),
            R"({ "_id" : { "$oid" : "dddddddddddddddddddddddd" }, "owner_id" : { "$oid" : "aaaaaaaaaaaaaaaaaaaaaaaa" },)"
            R"( "target_user_id" : { "$oid" : "bbbbbbbbbbbbbbbbbbbbbbbb" }, "resource_type" : "Doc",)"
            R"( "resource_id" : { "$oid" : "cccccccccccccccccccccccc" },)"
            R"( "permissions" : [ "read", "read", "admin", "delete" ],)"
            R"( "expires_at" : { "$date" : { "$numberLong" : "1234" } },)"
            R"( "created_at" : { "$date" : { "$numberLong" : "99" } }, "active" : true })");
  auto again = share_from_bson(written.get());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->permissions, share.permissions);
  EXPECT_EQ(again->resource_id, kResource);
  EXPECT_EQ(again->expires_at, 1234);
  // Writing the record again and comparing the texts also covers the fields that are not compared
  // one by one above.
  EXPECT_EQ(share_to_document(*again).to_json(), written.to_json());
}

TEST(ShareReader, SkipsUnknownKeysAndReadsNullOptionalsAsAbsent) {
  // Keys are matched by exact case. "Owner_id" is therefore an unknown key whose integer is
  // skipped, and not a second owner_id, which would be refused.
  auto share = read(stored_share(R"(, "Owner_id": 1, "note": {"x": [1]}, "resource_id": null, "expires_at": null)"));
  ASSERT_TRUE(share) << share.error();
  EXPECT_FALSE(share->resource_id);
  EXPECT_FALSE(share->expires_at);
  EXPECT_EQ(share->owner_id, kOwner);
  EXPECT_EQ(share->permissions, (std::vector<Permission>{Permission::read, Permission::admin}));
  // Seven is _id plus the six required keys. The two null optionals were read as absent, so they
  // are not written back, and neither are the unknown keys.
  EXPECT_EQ(keys_and_types(share_to_document(*share).get()).size(), 7u);
}

TEST(ShareReader, RefusesWithTheDeserializerTexts) {
  const std::string unknown_tail = ", expected one of `read`, `write`, `delete`, `share`, `admin`";
  std::string capital_owner = stored_share();
  // Ten is the length of the key with its quotes.
  capital_owner.replace(capital_owner.find("\"owner_id\""), 10, "\"Owner_id\"");
  // A value of the wrong type is reported when it is met, and missing fields are looked for after
  // the keys have been read. So the document holding nothing but a text under active fails on its
  // type, while the empty document fails on owner_id, the first required field; _id is passed over
  // because it is optional.
  const std::vector<ReadCase> cases = {
      {"capitalised name", stored_share("", R"(["read", "Read"])"), "unknown variant `Read`" + unknown_tail},
      {"padded name", stored_share("", R"([" read"])"), "unknown variant ` read`" + unknown_tail},
      {"empty name", stored_share("", R"([""])"), "unknown variant ``" + unknown_tail},
      {"name not text", stored_share("", R"([1])"), "invalid type: integer `1`, expected enum Permission"},
      {"list not array", stored_share("", R"("read")"), "invalid type: string \"read\", expected a sequence"},
      {"duplicate", stored_share(R"(, "active": false)"), "duplicate field `active`"},
      {"capitalised owner key", capital_owner, "missing field `owner_id`"},
      {"missing active", R"({"owner_id": {"$oid": "aaaaaaaaaaaaaaaaaaaaaaaa"},
                             "target_user_id": {"$oid": "bbbbbbbbbbbbbbbbbbbbbbbb"}, "resource_type": "doc",
                             "permissions": [], "created_at": {"$date": {"$numberLong": "7"}}})",
       "missing field `active`"},
      {"empty document", "{}", "missing field `owner_id`"},
      {"identifier as text", stored_share(R"(, "resource_id": "cccccccccccccccccccccccc")"),
       "invalid type: string \"cccccccccccccccccccccccc\", expected an ObjectId"},
      {"date as number", stored_share(R"(, "expires_at": 5)"), "expecting DateTime"},
      {"flag as text", R"({"active": "yes"})", "invalid type: string \"yes\", expected a boolean"},
  };
  test::expect_refusals(cases, read);
}

TEST(ShareReader, RefusesATextThatIsNotUtf8NamingTheField) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {stored_share(R"(, "resource_type": "@@@@")"), "resource_type"},
      {stored_share("", R"(["read", "@@@@"])"), "permissions"},
  };
  for (const auto& [json, field] : cases) {
    // The first resource_type is the stored one: drop it so the marked one is read.
    std::string marked = json;
    // The 23 characters are the searched text itself, up to and including its comma. If it stayed,
    // the marked key would be a second resource_type, a duplicate rather than a fault in the text.
    if (field == "resource_type") marked.erase(marked.find(R"("resource_type": "doc",)"), 23);
    // The literal is split after \xE9 because the letters a and d would otherwise be read as
    // further hex digits. The result is four bytes, the length of the marker, as doc_with_bytes
    // demands. \xE9 opens a multi-byte sequence that the letter a cannot continue.
    auto share = share_from_bson(test::doc_with_bytes(marked, "@@@@", "r\xE9" "ad").get());
    ASSERT_FALSE(share) << field;
    EXPECT_EQ(share.error(), "invalid UTF-8 in field `" + field + "`");
  }
}

TEST(ShareReader, TakesTheArrayFormAndRefusesPlainValues) {
  // Elements stand for fields in the order in which the document is written: _id first, active
  // last. Absent optionals need a null to hold their place, here at positions 0, 4 and 6.
  auto share = share_from_bson_value(
      Value(R"([null, {"$oid": "aaaaaaaaaaaaaaaaaaaaaaaa"}, {"$oid": "bbbbbbbbbbbbbbbbbbbbbbbb"}, "doc", null,
               ["share"], null, {"$date": {"$numberLong": "5"}}, false])")
          .get());
  ASSERT_TRUE(share) << share.error();
  EXPECT_EQ(share->permissions, (std::vector<Permission>{Permission::share}));
  EXPECT_FALSE(share->active);

  // Eight values stop short of active, so the length is the fault. The double is printed without
  // an exponent: 1e300 becomes a 1, 300 zeros and ".0".
  const std::vector<ReadCase> cases = {
      {"eight values", R"([null, {"$oid": "aaaaaaaaaaaaaaaaaaaaaaaa"}, {"$oid": "bbbbbbbbbbbbbbbbbbbbbbbb"}, "doc",
                           null, [], null, {"$date": {"$numberLong": "5"}}])",
       "invalid length 8, expected struct Share with 9 elements"},
      {"text", R"("share")", "invalid type: string \"share\", expected struct Share"},
      {"integer", R"({"$numberLong": "12"})", "invalid type: integer `12`, expected struct Share"},
      {"boolean", "true", "invalid type: boolean `true`, expected struct Share"},
      {"null", "null", "invalid type: unit value, expected struct Share"},
      {"double", "1e300", "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected struct Share"},
  };
  // Value owns the document that the BSON value points into, and as a temporary it lasts until the
  // call has returned.
  test::expect_refusals(cases, [](const std::string& json) { return share_from_bson_value(Value(json).get()); });
}

}  // namespace
}  // namespace quellith
