// The store's share operations and the permission decision against the
// development store: stored documents, identifier texts parsed before any
// request, the listing's filter, saves and deletes, and a stored share that
// cannot be read failing the listing and the decision instead of being
// skipped.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "db/record_store_fixture.h"

namespace quellith {
namespace {

using test::FieldInfo;
using test::MongoInspector;

const ObjectId kOwner = *ObjectId::parse("aaaaaaaaaaaaaaaaaaaaaaaa");
const ObjectId kTarget = *ObjectId::parse("bbbbbbbbbbbbbbbbbbbbbbbb");
const ObjectId kResource = *ObjectId::parse("cccccccccccccccccccccccc");
const std::string kTargetHex = "bbbbbbbbbbbbbbbbbbbbbbbb";
const std::string kResourceHex = "cccccccccccccccccccccccc";

class ShareStoreTest : public test::RecordStoreTest {
 protected:
  ObjectId insert(Share share) {
    auto id = run(store().create_share(std::move(share)));
    EXPECT_TRUE(id && *id);
    return id && *id ? **id : ObjectId{};
  }
  std::string parse_error() const { return ObjectId::parse("abc").error(); }
};

TEST_F(ShareStoreTest, CreateStoresSevenOrNineKeysIdentifierFirst) {
  const ObjectId plain = insert(Share::create(kOwner, kTarget, "doc", std::nullopt, {Permission::read}, std::nullopt));
  const ObjectId full =
      insert(Share::create(kOwner, kTarget, "doc", kResource, {Permission::write, Permission::write}, 1234));
  EXPECT_NE(plain, full);
  const auto docs = inspector().find("shares");
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(MongoInspector::keys(docs[0].get()), (std::vector<std::string>{"_id", "owner_id", "target_user_id",
                                                                           "resource_type", "permissions",
                                                                           "created_at", "active"}));
  EXPECT_EQ(MongoInspector::fields(docs[1].get()), (std::vector<FieldInfo>{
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
  auto fetched = run(store().get_share(full.to_hex()));
  ASSERT_TRUE(fetched && *fetched);
  EXPECT_EQ((*fetched)->_id, full);
  EXPECT_EQ((*fetched)->permissions, (std::vector<Permission>{Permission::write, Permission::write}));
  EXPECT_EQ((*fetched)->expires_at, 1234);
}

TEST_F(ShareStoreTest, IdentifierTextsAreParsedBeforeAnyRequest) {
  // A fail point that would refuse the next find or delete stays unused.
  test::configure_fail_point(uri(), R"({"configureFailPoint": "failCommand", "mode": {"times": 1},
      "data": {"failCommands": ["find", "delete"], "errorCode": 2, "errmsg": "sent", "collection": "shares"}})");
  const std::string expected = parse_error();
  EXPECT_EQ(run(store().get_share("abc")).error(), expected);
  EXPECT_EQ(run(store().list_shares_for_user(kTargetHex + "0")).error(), expected);
  EXPECT_EQ(run(store().delete_share("")).error(), expected);
  EXPECT_EQ(run(store().check_user_permission("x", "doc", kResourceHex, "read")).error(), expected);
  EXPECT_EQ(run(store().check_user_permission(kTargetHex, "doc", kResourceHex.substr(1), "bogus")).error(), expected);
  auto untouched = run(store().list_shares_for_user(kTargetHex));  // takes the fail point
  test::clear_fail_point(uri());
  ASSERT_FALSE(untouched);
  EXPECT_EQ(untouched.error(), "sent");

  // Upper-case digits name the same share.
  const ObjectId id = insert(Share::create(kOwner, kTarget, "doc", std::nullopt, {}, std::nullopt));
  std::string upper = id.to_hex();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto found = run(store().get_share(upper));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->_id, id);
  auto absent = run(store().get_share(ObjectId::generate().to_hex()));
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(*absent);
}

TEST_F(ShareStoreTest, ListingHoldsTheActiveSharesGrantedToTheUser) {
  const Instant yesterday = now_millis() - 86'400'000;
  const ObjectId expired = insert(Share::create(kOwner, kTarget, "doc", kResource, {Permission::read}, yesterday));
  Share inactive = Share::create(kOwner, kTarget, "doc", kResource, {Permission::read}, std::nullopt);
  inactive.active = false;
  const ObjectId inactive_id = insert(inactive);
  insert(Share::create(kTarget, kOwner, "doc", kResource, {Permission::admin}, std::nullopt));  // owned, not granted
  const ObjectId later = insert(Share::create(kOwner, kTarget, "note", std::nullopt, {}, std::nullopt));

  auto listed = run(store().list_shares_for_user(kTargetHex));
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0]._id, expired);
  EXPECT_EQ((*listed)[1]._id, later);
  auto none = run(store().list_shares_for_user(ObjectId::generate().to_hex()));
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  // An inactive share is still found by identifier.
  auto fetched = run(store().get_share(inactive_id.to_hex()));
  ASSERT_TRUE(fetched && *fetched);
  EXPECT_FALSE((*fetched)->active);
}

TEST_F(ShareStoreTest, SavesWithoutUpsertAndDeletesFinally) {
  Share share = Share::create(kOwner, kTarget, "doc", std::nullopt, {Permission::read}, std::nullopt);
  const ObjectId id = insert(share);
  share._id = id;
  share.active = false;
  share.permissions = {Permission::share};
  ASSERT_TRUE(run(store().update_share(share)));
  auto saved = run(store().get_share(id.to_hex()));
  ASSERT_TRUE(saved && *saved);
  EXPECT_FALSE((*saved)->active);
  EXPECT_EQ((*saved)->permissions, (std::vector<Permission>{Permission::share}));

  const auto before = inspector().find_json("shares");
  Share loose = share;
  loose._id.reset();
  ASSERT_TRUE(run(store().update_share(loose)));
  loose._id = ObjectId::generate();
  ASSERT_TRUE(run(store().update_share(loose)));
  EXPECT_EQ(inspector().find_json("shares"), before);

  ASSERT_TRUE(run(store().delete_share(id.to_hex())));
  ASSERT_TRUE(run(store().delete_share(id.to_hex())));
  EXPECT_EQ(inspector().count("shares"), 0u);
}

TEST_F(ShareStoreTest, DecidesOverTheUsersShares) {
  insert(Share::create(kOwner, kTarget, "doc", kResource, {Permission::admin}, std::nullopt));
  const auto check = [&](const std::string& user, const std::string& type, const std::string& permission) {
    auto answer = run(store().check_user_permission(user, type, kResourceHex, permission));
    EXPECT_TRUE(answer) << answer.error();
    return answer && *answer;
  };
  for (const char* name : {"read", "WRITE", "delete", "share", "admin"}) EXPECT_TRUE(check(kTargetHex, "doc", name));
  EXPECT_FALSE(check(kTargetHex, "doc", "bogus"));
  EXPECT_FALSE(check(kTargetHex, "Doc", "read"));
  EXPECT_FALSE(check(kOwner.to_hex(), "doc", "read"));  // owning a share grants nothing
}

TEST_F(ShareStoreTest, AStoredUnknownPermissionNameFailsListingAndDecision) {
  insert(Share::create(kOwner, kTarget, "doc", kResource, {Permission::admin}, std::nullopt));
  inspector().insert_json("shares", R"({"owner_id": {"$oid": "aaaaaaaaaaaaaaaaaaaaaaaa"},
      "target_user_id": {"$oid": "bbbbbbbbbbbbbbbbbbbbbbbb"}, "resource_type": "other", "permissions": ["Read"],
      "created_at": {"$date": {"$numberLong": "1"}}, "active": true})");
  const std::string expected =
      "unknown variant `Read`, expected one of `read`, `write`, `delete`, `share`, `admin`";
  auto listed = run(store().list_shares_for_user(kTargetHex));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), expected);
  auto decided = run(store().check_user_permission(kTargetHex, "doc", kResourceHex, "read"));
  ASSERT_FALSE(decided);
  EXPECT_EQ(decided.error(), expected);
}

}  // namespace
}  // namespace quellith
