// The share endpoints end to end: creation (names from clients, identifiers,
// expiry, the refusals in their order), the stored documents as the C driver
// sees them, the target's listing, the owner's changes and deletion, and a
// stored share that cannot be read.

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/share_api.h"

namespace quellith::test::sharing {
namespace {

// Drives the share endpoints over HTTP and looks at the same shares through the C driver, so that
// answer and stored document are checked against each other. Each test registers its own accounts,
// which keeps listings and counts exact although the suite has one service and one store. Times
// the service chooses are bracketed between two local clock readings. Documents that need special
// content are inserted with share_document and identified through last_share_of. Log checks either
// compare counts from before and after a request or ask for a minimum.
constexpr std::int64_t kDay = 86'400'000;
// The raw string needs the x delimiter because the text itself holds a closing parenthesis
// followed by a quote, which would end a plain raw string early.
constexpr const char* kAtLeastOne =
    R"x({"error":"at least one valid permission is required (read, write, delete, share, admin)"})x";


// Accepts exactly 24 characters from 0-9 and a-f. Upper-case digits fail on purpose: the service
// has to answer identifiers in lower case even when the client wrote them otherwise.
bool is_lower_hex_id(const std::string& text) {
  if (text.size() != 24) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Changes ASCII letters only, so digits and punctuation stay: "65a1b2" becomes "65A1B2". The tests
// use it for identifiers, where case must not matter, and for an address, where it does.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The elements of the array `key` of `doc`: each key and string value.
std::vector<std::pair<std::string, std::string>> string_array(const bson_t* doc, const char* key) {
  std::vector<std::pair<std::string, std::string>> out;
  bson_iter_t it;
  bson_iter_t child;
  // The order of the three tests matters: the type is read only once the key is found, and the
  // child iterator is set up only for an array. A failure is recorded without stopping the test,
  // so callers get an empty list and the test still fails.
  if (!bson_iter_init_find(&it, doc, key) || !BSON_ITER_HOLDS_ARRAY(&it) || !bson_iter_recurse(&it, &child)) {
    ADD_FAILURE() << key << " is not an array";
    return out;
  }
  while (bson_iter_next(&child)) {
    EXPECT_TRUE(BSON_ITER_HOLDS_UTF8(&child)) << bson_iter_key(&child);
    // BSON keeps array elements under the keys "0", "1", "2"; returning them lets a test see that
    // the numbering has no gap where a name was dropped. An element that is not a string is
    // recorded as a failure and kept as "", so later positions do not shift.
    out.emplace_back(bson_iter_key(&child), BSON_ITER_HOLDS_UTF8(&child) ? bson_iter_utf8(&child, nullptr) : "");
  }
  return out;
}

// Answers "" when the key is missing or holds another type, which no comparison with a real
// identifier can match.
std::string oid_hex(const bson_t* doc, const char* key) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, doc, key) || !BSON_ITER_HOLDS_OID(&it)) return "";
  // 24 hexadecimal digits and the terminating null that bson_oid_to_string writes.
  char hex[25];
  bson_oid_to_string(bson_iter_oid(&it), hex);
  return hex;
}

// Milliseconds since the epoch, negative for earlier dates. A missing key or another type gives
// -1, which is also a possible date, so compare the result with an exact expected value rather
// than testing its sign.
std::int64_t date_millis(const bson_t* doc, const char* key) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, doc, key) || !BSON_ITER_HOLDS_DATE_TIME(&it)) return -1;
  return bson_iter_date_time(&it);
}

// A share document with these values, as extended JSON.
std::string share_document(const std::string& owner, const std::string& target, const std::string& resource_id,
                           const std::string& permissions, std::int64_t created_at, bool active,
                           const std::string& expires_at = "", const std::string& extra = "") {
  // The arguments are pasted in unescaped: permissions must be a complete JSON array, and extra
  // must begin with its own comma. No _id is given, so a test that needs the identifier has to
  // look it up after inserting.
  std::string doc = R"({"owner_id":{"$oid":")" + owner + R"("},"target_user_id":{"$oid":")" + target +
                    R"("},"resource_type":"doc","resource_id":{"$oid":")" + resource_id + R"("},"permissions":)" +
                    permissions;
  // An empty text leaves the key out altogether, which is how a share without expiry is stored.
  // The count is passed as text because $numberLong takes a string.
  if (!expires_at.empty()) doc += R"(,"expires_at":{"$date":{"$numberLong":")" + expires_at + R"("}})";
  doc += R"(,"created_at":{"$date":{"$numberLong":")" + std::to_string(created_at) + R"("}},"active":)" +
         (active ? "true" : "false") + extra + "}";
  return doc;
}

class ShareEndpoints : public ShareApi {
 protected:
  // The identifier of the share of `owner` stored last.
  static std::string last_share_of(const std::string& owner) {
    // The query asks for no sorting and the last document returned is taken, so call this right
    // after the insert and before the same owner gets another share.
    auto docs = store_->find("shares", R"({"owner_id":{"$oid":")" + owner + R"("}})");
    EXPECT_FALSE(docs.empty());
    return docs.empty() ? "" : oid_hex(docs.back().get(), "_id");
  }
};

// Four names go in and three come out: "READ" and "Write" are lowered, "bogus" is dropped without
// an error, and the second "read" stays although it repeats the first.
TEST_P(ShareEndpoints, creation_matches_client_names_and_stores_nine_keys) {
  const Account owner = register_account("owner");
  const Account target = register_account("target");
  const std::string resource = "65a1b2c3d4e5f60718293a4b";

  // The two readings enclose the request, so any time the service takes from the same clock must
  // lie between them, with no tolerance to choose.
  const std::int64_t before = wall_millis();
  HttpReply r = create(owner, target,
                       R"("resource_type":"document","resource_id":")" + upper(resource) +
                           R"(","permissions":["READ","Write","bogus","read"],"expires_days":1)");
  const std::int64_t after = wall_millis();
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/json");

  const ShareAnswer s = read_share(r.body);
  EXPECT_TRUE(is_lower_hex_id(s.id)) << s.id;
  // Identifier and times are the service's own choice, so they are copied from the answer into the
  // expected text and checked separately. All other values, the key order and the spacing are
  // fixed by this comparison.
  EXPECT_EQ(r.body, share_json({s.id, target.id, "document", resource, {"read", "write", "read"}, s.expires_at,
                                s.created_at, true}));
  EXPECT_GE(s.created_at, before);
  EXPECT_LE(s.created_at, after);
  // One day from the request, read just before the creation time.
  ASSERT_TRUE(s.expires_at);
  EXPECT_GE(*s.expires_at, before + kDay);
  EXPECT_LE(*s.expires_at, after + kDay);
  // The expiry starts from the earlier of two clock readings, so the distance to the creation time
  // may fall short of a day by some milliseconds but can never exceed it.
  EXPECT_LE(*s.expires_at - s.created_at, kDay);

  auto stored = stored_share(s.id);
  ASSERT_TRUE(stored);
  // The list compares order as well as names and types. Identifiers must be stored as ObjectIds
  // and times as dates, not as the strings and numbers the JSON answer shows.
  EXPECT_EQ(MongoInspector::fields(stored->get()), (std::vector<FieldInfo>{{"_id", BSON_TYPE_OID},
                                                                           {"owner_id", BSON_TYPE_OID},
                                                                           {"target_user_id", BSON_TYPE_OID},
                                                                           {"resource_type", BSON_TYPE_UTF8},
                                                                           {"resource_id", BSON_TYPE_OID},
                                                                           {"permissions", BSON_TYPE_ARRAY},
                                                                           {"expires_at", BSON_TYPE_DATE_TIME},
                                                                           {"created_at", BSON_TYPE_DATE_TIME},
                                                                           {"active", BSON_TYPE_BOOL}}));
  EXPECT_EQ(oid_hex(stored->get(), "owner_id"), owner.id);
  EXPECT_EQ(oid_hex(stored->get(), "target_user_id"), target.id);
  EXPECT_EQ(oid_hex(stored->get(), "resource_id"), resource);
  EXPECT_EQ(string_array(stored->get(), "permissions"),
            (std::vector<std::pair<std::string, std::string>>{{"0", "read"}, {"1", "write"}, {"2", "read"}}));
  // Answer and store must agree to the millisecond; a time rounded or read again between saving
  // and answering would show here.
  EXPECT_EQ(date_millis(stored->get(), "expires_at"), *s.expires_at);
  EXPECT_EQ(date_millis(stored->get(), "created_at"), s.created_at);
}

// An empty resource type is accepted and answered as it came, and owner and target may be the same
// account.
TEST_P(ShareEndpoints, a_share_to_oneself_without_resource_or_expiry_stores_seven_keys) {
  const Account me = register_account("self");

  HttpReply r = create(me, me, R"("resource_type":"","resource_id":null,"permissions":["share"])");
  ASSERT_EQ(r.status, 201) << r.body;
  const ShareAnswer s = read_share(r.body);
  EXPECT_EQ(r.body, share_json({s.id, me.id, "", std::nullopt, {"share"}, std::nullopt, s.created_at, true}));

  auto stored = stored_share(s.id);
  ASSERT_TRUE(stored);
  // The answer shows resource_id and expires_at as null, but the stored document has no such keys
  // at all: the nine of a full share less these two.
  EXPECT_EQ(MongoInspector::fields(stored->get()), (std::vector<FieldInfo>{{"_id", BSON_TYPE_OID},
                                                                           {"owner_id", BSON_TYPE_OID},
                                                                           {"target_user_id", BSON_TYPE_OID},
                                                                           {"resource_type", BSON_TYPE_UTF8},
                                                                           {"permissions", BSON_TYPE_ARRAY},
                                                                           {"created_at", BSON_TYPE_DATE_TIME},
                                                                           {"active", BSON_TYPE_BOOL}}));

  // The caller is its own target, so it lists the share.
  HttpReply listed = call("GET", "/api/shares", me);
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body, "[" + r.body + "]");
}

// Each row that is wrong in more than one way shows which check comes first: the target, then the
// resource identifier, then the permissions.
TEST_P(ShareEndpoints, creation_refusals_answer_in_step_order_and_store_nothing) {
  const Account owner = register_account("refused");
  const Account target = register_account("refused-target");
  const Account nobody{"", "nobody-" + target.email, ""};
  // Registered addresses are in lower case here, and the same address in capitals must not be
  // found: the lookup is by exact text.
  const Account shouting{"", upper(target.email), ""};
  const std::string not_found = R"({"error":"target user not found"})";
  const std::string bad_resource = R"({"error":"invalid resource_id format"})";

  // The accounts are held by pointer to the locals above, which outlive the table.
  struct Case {
    const Account* target;
    std::string members;
    long status;
    std::string body;  // the whole body, or its beginning for the reader's refusals
  };
  // The identifier "65a1b2c3d4e5f60718293a4" has 23 digits, one too few, and comes with an empty
  // permission list, so a 400 about the resource proves that it is checked before the permissions.
  // In the row with " read" and "read " the spaces make both names unknown: names are matched
  // without regard to case but are not trimmed.
  const std::vector<Case> cases = {
      // An unknown target answers first, whatever else is wrong.
      {&nobody, R"("resource_type":"x","resource_id":"zz","permissions":[])", 404, not_found},
      {&shouting, R"("resource_type":"x","permissions":["read"])", 404, not_found},
      {&target, R"("resource_type":"x","resource_id":"","permissions":["read"])", 400, bad_resource},
      {&target, R"("resource_type":"x","resource_id":"65a1b2c3d4e5f60718293a4","permissions":[])", 400, bad_resource},
      {&target, R"("resource_type":"x","permissions":[])", 400, kAtLeastOne},
      {&target, R"("resource_type":"x","permissions":["owner"," read","read "])", 400, kAtLeastOne},
      {&target, R"("resource_type":"x","permissions":["read"],"expires_days":-1)", 422,
       "Failed to deserialize the JSON body into the target type: expires_days: "},
      {&target, R"("resource_type":"x","permissions":["read"],"expires_days":1.5)", 422,
       "Failed to deserialize the JSON body into the target type: expires_days: "},
  };
  for (const Case& c : cases) {
    HttpReply r = create(owner, *c.target, c.members);
    EXPECT_EQ(r.status, c.status) << c.members;
    if (c.status == 422) {
      // A search that may match only at position 0 is a prefix test. The text after the field name
      // is the reader's own detail and is left open.
      EXPECT_EQ(r.body.rfind(c.body, 0), 0u) << r.body;
    } else {
      EXPECT_EQ(r.body, c.body) << c.members;
    }
  }
  // The owner is new in this test, so a single count of zero covers every row: no refused request
  // left a document behind.
  EXPECT_EQ(store_->count("shares", R"({"owner_id":{"$oid":")" + owner.id + R"("}})"), 0u);
}

// Record fields may come as a JSON array, matched by position instead of by name. Creation reads
// address, type, resource identifier, permissions and expiry in that order, so a gap has to be
// filled with null.
TEST_P(ShareEndpoints, request_records_are_also_read_in_array_form) {
  const Account owner = register_account("arrays");
  const Account target = register_account("arrays-target");

  // Creation may end after the permissions; the resource identifier may not
  // be left out.
  HttpReply r = call("POST", "/api/shares", owner, R"([")" + target.email + R"(","doc",null,["write"]])");
  ASSERT_EQ(r.status, 201) << r.body;
  const ShareAnswer s = read_share(r.body);
  EXPECT_EQ(s.permissions, std::vector<std::string>{"write"});
  EXPECT_FALSE(s.expires_at);
  // Without the null, ["write"] stands in the place of the resource identifier, where an array
  // cannot be read, and the answer is 422 rather than a share with shifted values.
  HttpReply short_create = call("POST", "/api/shares", owner, R"([")" + target.email + R"(","doc",["write"]])");
  EXPECT_EQ(short_create.status, 422) << short_create.body;

  // The two elements are permissions and active. The third is left out and counts as absent, so
  // the expiry stays null.
  HttpReply put = call("PUT", "/api/shares/" + s.id, owner, R"([["READ"],false])");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.body, share_json({s.id, target.id, "doc", std::nullopt, {"read"}, std::nullopt, s.created_at, false}));
  // An empty array is refused although the object form {} is a valid change that alters nothing.
  HttpReply empty = call("PUT", "/api/shares/" + s.id, owner, "[]");
  EXPECT_EQ(empty.status, 422);
  EXPECT_NE(empty.body.find("invalid length 0, expected struct UpdateShareRequest with 3 elements"), std::string::npos)
      << empty.body;
}

TEST_P(ShareEndpoints, expiry_of_zero_days_and_of_counts_past_the_wrap) {
  const Account owner = register_account("expiry");
  const Account target = register_account("expiry-target");
  const std::string resource = "65a1b2c3d4e5f60718293a4c";

  const std::int64_t before = wall_millis();
  const ShareAnswer now = created(owner, target, R"("resource_type":"doc","permissions":["read"],"expires_days":0)");
  const std::int64_t after = wall_millis();
  ASSERT_TRUE(now.expires_at);
  EXPECT_GE(*now.expires_at, before);
  EXPECT_LE(*now.expires_at, after);
  // Zero days gives the time read at the start of the request. The creation time is read after it,
  // so the share has expired by the time it exists, yet it is created without complaint.
  EXPECT_LE(*now.expires_at, now.created_at);

  // Counts whose product wraps into a negative count: an expiry before the
  // epoch, which never grants. 106,751,991,168 days is the first count that
  // does so, and its date lies next to the smallest int64 millisecond count.
  struct Wrapped {
    std::int64_t days;
    std::int64_t offset;  // the product read as a signed count
    std::string resource;
  };
  // Days are multiplied by 86,400,000 in 64 bits. For the first row the product is
  // 9,223,372,036,915,200,000, just above the largest signed value; less 2^64 it is
  // -9,223,372,036,794,351,616. The second product, 18,446,735,433,657,600,000, falls just short
  // of 2^64 and gives -8,640,051,951,616, about 274 years back, which stays negative after today's
  // time is added.
  const std::vector<Wrapped> counts = {
      {106'751'991'168, -9'223'372'036'794'351'616, resource},
      {213'503'882'334, -8'640'051'951'616, "65a1b2c3d4e5f60718293a4e"},
  };
  for (const Wrapped& count : counts) {
    SCOPED_TRACE(count.days);
    const std::int64_t before_wrap = wall_millis();
    HttpReply r = create(owner, target,
                         R"("resource_type":"doc","resource_id":")" + count.resource +
                             R"(","permissions":["read"],"expires_days":)" + std::to_string(count.days));
    const std::int64_t after_wrap = wall_millis();
    ASSERT_EQ(r.status, 201) << r.body;
    const ShareAnswer wrapped = read_share(r.body);
    ASSERT_TRUE(wrapped.expires_at);
    EXPECT_LT(*wrapped.expires_at, 0);
    // The offset is added to the local readings, not subtracted: it is already negative, and the
    // sum stays within the signed range because the time of day added is positive.
    EXPECT_GE(*wrapped.expires_at, before_wrap + count.offset);
    EXPECT_LE(*wrapped.expires_at, after_wrap + count.offset);

    // Stored as that date and read back unchanged.
    auto stored = stored_share(wrapped.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(date_millis(stored->get(), "expires_at"), *wrapped.expires_at);
    const HttpReply listed = call("GET", "/api/shares", target);
    EXPECT_EQ(listed.status, 200);
    // The creation answer must occur in the listing byte for byte, which shows that so distant a
    // date survives the way into the store and back.
    EXPECT_NE(listed.body.find(r.body), std::string::npos) << listed.body;

    // Each row has its own resource, so this decision is about the share just created. Its
    // permission matches, and only the expiry before the epoch can turn the answer to false.
    HttpReply decided = check(target, "resource_type=doc&resource_id=" + count.resource + "&permission=read");
    EXPECT_EQ(decided.body, R"({"has_permission":false,"resource_type":"doc","resource_id":")" + count.resource +
                                R"(","permission":"read"})");
  }
}

// Three shares for one target: one plain, one active but expired, one switched off. Only the
// active flag decides what is listed; expiry matters for decisions, not here.
TEST_P(ShareEndpoints, listing_holds_active_shares_of_the_target_expired_ones_included) {
  const Account owner = register_account("lister");
  const Account target = register_account("listed");
  EXPECT_EQ(call("GET", "/api/shares", target).body, "[]");

  HttpReply a = create(owner, target, R"("resource_type":"doc","permissions":["read"])");
  ASSERT_EQ(a.status, 201);
  const std::int64_t yesterday = wall_millis() - kDay;
  // Created two days ago and expired one day ago. The document is inserted directly because a
  // request cannot choose its creation time.
  insert_share(share_document(owner.id, target.id, "65a1b2c3d4e5f60718293a4d", R"(["write"])", yesterday - kDay, true,
                              std::to_string(yesterday)));
  // Must be read before the next share is created: that one has the same owner and would then be
  // the last.
  const std::string expired_id = last_share_of(owner.id);
  const ShareAnswer hidden = created(owner, target, R"("resource_type":"doc","permissions":["share"])");
  ASSERT_EQ(call("PUT", "/api/shares/" + hidden.id, owner, R"({"active":false})").status, 200);

  const std::string expired_json = share_json({expired_id, target.id, "doc", "65a1b2c3d4e5f60718293a4d", {"write"},
                                               yesterday, yesterday - kDay, true});
  HttpReply listed = call("GET", "/api/shares", target);
  EXPECT_EQ(listed.status, 200);
  // Besides the contents this fixes the order, oldest insertion first, and shows that the inactive
  // share is absent.
  EXPECT_EQ(listed.body, "[" + a.body + "," + expired_json + "]");
  // Owning shares lists nothing.
  EXPECT_EQ(call("GET", "/api/shares", owner).body, "[]");

  // Active again, listed again.
  ASSERT_EQ(call("PUT", "/api/shares/" + hidden.id, owner, R"({"active":true})").status, 200);
  EXPECT_NE(call("GET", "/api/shares", target).body.find(hidden.id), std::string::npos);
}

TEST_P(ShareEndpoints, the_owner_changes_permissions_and_expiry) {
  const Account owner = register_account("changer");
  const Account target = register_account("changed");
  const ShareAnswer s = created(owner, target, R"("resource_type":"doc","permissions":["read"])");

  // The new list replaces the old one instead of adding to it, and keeps the client's order after
  // lowering the names.
  HttpReply r = call("PUT", "/api/shares/" + s.id, owner, R"({"permissions":["Admin","READ"]})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            share_json({s.id, target.id, "doc", std::nullopt, {"admin", "read"}, std::nullopt, s.created_at, true}));

  const std::int64_t before = wall_millis();
  r = call("PUT", "/api/shares/" + s.id, owner, R"({"expires_days":30})");
  const std::int64_t after = wall_millis();
  EXPECT_EQ(r.status, 200);
  const ShareAnswer moved = read_share(r.body);
  ASSERT_TRUE(moved.expires_at);
  // 30 days are 2,592,000,000 milliseconds, counted from the change and not from the creation of
  // the share.
  EXPECT_GE(*moved.expires_at, before + 30 * kDay);
  EXPECT_LE(*moved.expires_at, after + 30 * kDay);

  // Null or absent values keep what is stored; no name among the five
  // leaves the share without permissions.
  r = call("PUT", "/api/shares/" + s.id, owner, R"({"permissions":null,"active":null,"expires_days":null})");
  EXPECT_EQ(r.body, share_json({s.id, target.id, "doc", std::nullopt, {"admin", "read"}, moved.expires_at,
                                s.created_at, true}));
  // Creation refuses a list without a usable name with 400, but a change accepts it and stores an
  // empty array. Keep the two apart when touching the shared name matching.
  r = call("PUT", "/api/shares/" + s.id, owner, R"({"permissions":["bogus"]})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, share_json({s.id, target.id, "doc", std::nullopt, {}, moved.expires_at, s.created_at, true}));
  auto stored = stored_share(s.id);
  ASSERT_TRUE(stored);
  // An empty result alone would also come from a missing key, but string_array records a failure
  // then, so this requires an array that is present and empty.
  EXPECT_TRUE(string_array(stored->get(), "permissions").empty());
}

// The inserted share is years old, so that a new expiry counted from the wrong moment cannot pass
// by accident.
TEST_P(ShareEndpoints, an_empty_change_still_saves_and_a_new_expiry_counts_from_the_put) {
  const Account owner = register_account("old");
  const Account target = register_account("old-target");
  const std::int64_t long_ago = 1'580'000'000'000;  // early 2020
  insert_share(share_document(owner.id, target.id, "65a1b2c3d4e5f60718293a4e", R"(["read"])", long_ago, true,
                              std::to_string(long_ago + kDay), R"(,"note":"not a share field")"));
  const std::string id = last_share_of(owner.id);

  // Even with nothing to change, the whole record is written back. The long expired share is still
  // found and keeps both of its dates.
  HttpReply r = call("PUT", "/api/shares/" + id, owner, "{}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, share_json({id, target.id, "doc", "65a1b2c3d4e5f60718293a4e", {"read"}, long_ago + kDay, long_ago,
                                true}));
  // Saved: the key the record does not know is gone.
  auto stored = stored_share(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(MongoInspector::keys(stored->get()),
            (std::vector<std::string>{"_id", "owner_id", "target_user_id", "resource_type", "resource_id",
                                      "permissions", "expires_at", "created_at", "active"}));

  const std::int64_t before = wall_millis();
  r = call("PUT", "/api/shares/" + id, owner, R"({"expires_days":30})");
  const std::int64_t after = wall_millis();
  const ShareAnswer moved = read_share(r.body);
  ASSERT_TRUE(moved.expires_at);
  // Counted from the creation time, the result would be 1,582,592,000,000, still in 2020 and far
  // below this bound.
  EXPECT_GE(*moved.expires_at, before + 30 * kDay);
  EXPECT_LE(*moved.expires_at, after + 30 * kDay);
  EXPECT_EQ(moved.created_at, long_ago);
}

TEST_P(ShareEndpoints, only_the_owner_may_change_or_delete) {
  const Account owner = register_account("keeper");
  const Account target = register_account("grantee");
  const Account other = register_account("stranger");
  const ShareAnswer s = created(owner, target, R"("resource_type":"doc","permissions":["read"])");
  auto before = stored_share(s.id);
  ASSERT_TRUE(before);

  // Being the target gives no more right over the share than being a stranger. The body is a valid
  // change, so ownership is the only reason left to refuse it.
  for (const Account* caller : {&target, &other}) {
    HttpReply put = call("PUT", "/api/shares/" + s.id, *caller, R"({"active":false,"permissions":["admin"]})");
    EXPECT_EQ(put.status, 403);
    EXPECT_EQ(put.body, R"({"error":"not authorized to modify this share"})");
    HttpReply del = call("DELETE", "/api/shares/" + s.id, *caller);
    EXPECT_EQ(del.status, 403);
    EXPECT_EQ(del.body, R"({"error":"not authorized to delete this share"})");
  }
  auto after = stored_share(s.id);
  ASSERT_TRUE(after);
  // The whole documents are compared, so a change to any key would show, not just to those the
  // request named.
  EXPECT_EQ(canonical_json(after->get()), canonical_json(before->get()));
}

TEST_P(ShareEndpoints, unusable_and_unknown_share_identifiers) {
  const Account owner = register_account("ids");
  // The service and its log are common to the suite and to both protocol runs, so the count is
  // taken first and only its growth is checked.
  const std::size_t logged = log_lines_with("quellith_backend::handlers::shares: Failed to get share: ");

  for (const char* method : {"PUT", "DELETE"}) {
    // The second branch is written as an empty optional string because "{}" and std::nullopt have
    // no common type for the conditional operator. DELETE thus goes out without a body.
    HttpReply r = call(method, "/api/shares/abc", owner, std::string(method) == "PUT" ? "{}" : std::optional<std::string>());
    EXPECT_EQ(r.status, 500) << method;
    EXPECT_EQ(r.body, R"({"error":"failed to get share"})");
    r = call(method, "/api/shares/65a1b2c3d4e5f60718293a4f", owner,
             std::string(method) == "PUT" ? "{}" : std::optional<std::string>());
    EXPECT_EQ(r.status, 404) << method;
    EXPECT_EQ(r.body, R"({"error":"share not found"})");
  }
  // Two more lines, one for each method with "abc". The well-formed but unknown identifier is an
  // ordinary 404 and does not add to this count.
  EXPECT_EQ(log_lines_with("quellith_backend::handlers::shares: Failed to get share: "), logged + 2);
}

TEST_P(ShareEndpoints, a_subject_that_is_no_identifier_is_met_after_the_steps_before_it) {
  const Account owner = register_account("subject-owner");
  const Account target = register_account("subject-target");
  const ShareAnswer s = created(owner, target, R"("resource_type":"doc","permissions":["read"])");
  auto before = stored_share(s.id);
  ASSERT_TRUE(before);
  // The token is signed with the service's own secret, so it passes authentication and the subject
  // is first found unusable inside the handler.
  const Account caller = with_subject("not-an-id");
  const Account nobody{"", "nobody-" + target.email, ""};
  const std::string invalid_caller = R"({"error":"invalid user ID format"})";

  // Creation looks the target up first; with a known target the caller is
  // refused before its resource identifier and permissions are looked at.
  HttpReply r = create(caller, nobody, R"("resource_type":"doc","permissions":["read"])");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":"target user not found"})");
  // The resource identifier and the empty permission list are wrong too and have messages of their
  // own, so this answer shows that the caller is checked before either.
  r = create(caller, target, R"("resource_type":"doc","resource_id":"zz","permissions":[])");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, invalid_caller);

  // PUT and DELETE fetch the share first: an unusable or unknown share answers
  // before the caller, an existing one then refuses the caller.
  for (const char* method : {"PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    const auto send = [&](const std::string& id) {
      return call(method, "/api/shares/" + id, caller,
                  std::string(method) == "PUT" ? R"({"active":false})" : std::optional<std::string>());
    };
    r = send("abc");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"failed to get share"})");
    r = send("65a1b2c3d4e5f60718293a51");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"error":"share not found"})");
    r = send(s.id);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, invalid_caller);
  }
  auto after = stored_share(s.id);
  ASSERT_TRUE(after);
  EXPECT_EQ(canonical_json(after->get()), canonical_json(before->get()));

  // The listing hands the text to the store, whose refusal is a logged 500.
  const std::string line =
      "quellith_backend::handlers::shares: Failed to list shares: invalid ObjectId: expected 24 hexadecimal digits";
  // The line includes the store's reason, which the client does not get: its answer carries the
  // general error text alone.
  const std::size_t logged = log_lines_with(line);
  r = call("GET", "/api/shares", caller);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"failed to list shares"})");
  EXPECT_EQ(log_lines_with(line), logged + 1);
}

// Each row makes one store command fail on one collection and expects a 500 with the text of that
// step, while the store's message goes to the log.
TEST_P(ShareEndpoints, store_failures_answer_their_own_500_and_log_their_context) {
  const Account owner = register_account("failing");
  const Account target = register_account("failing-target");
  const ShareAnswer s = created(owner, target, R"("resource_type":"doc","permissions":["read"])");
  const std::string members = R"("resource_type":"doc","permissions":["read"])";

  struct Case {
    std::string command;  // the store command that fails
    std::string collection;
    std::string method;
    std::string path;
    std::optional<std::string> body;
    std::string error;
    std::string context;
  };
  // In the update and delete rows the preceding find still works, so the request gets past
  // fetching the share and fails at the step named.
  const std::vector<Case> cases = {
      {"find", "users", "POST", "/api/shares", R"({"target_user_email":")" + target.email + R"(",)" + members + "}",
       "database error", "Failed to find target user"},
      {"insert", "shares", "POST", "/api/shares", R"({"target_user_email":")" + target.email + R"(",)" + members + "}",
       "failed to create share", "Failed to create share"},
      {"find", "shares", "PUT", "/api/shares/" + s.id, "{}", "failed to get share", "Failed to get share"},
      {"update", "shares", "PUT", "/api/shares/" + s.id, R"({"active":false})", "failed to update share",
       "Failed to update share"},
      {"delete", "shares", "DELETE", "/api/shares/" + s.id, std::nullopt, "failed to delete share",
       "Failed to delete share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " with " + c.command + " failing");
    const std::string line = "quellith_backend::handlers::shares: " + c.context + ": refused by test";
    const std::size_t logged = log_lines_with(line);
    configure_fail_point(server_->store_uri(),
                         R"({"configureFailPoint":"failCommand","mode":"alwaysOn","data":{"failCommands":[")" +
                             c.command + R"("],"errorCode":2,"errmsg":"refused by test","collection":")" +
                             c.collection + R"("}})");
    HttpReply r = call(c.method, c.path, owner, c.body);
    // The mode alwaysOn lasts until it is cleared, so this comes before any check; otherwise the
    // failure would reach into the next row and the tests after it.
    clear_fail_point(server_->store_uri());
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":")" + c.error + R"("})");
    EXPECT_EQ(log_lines_with(line), logged + 1);
  }

  // The share is stored as it was created, and no other.
  EXPECT_EQ(call("GET", "/api/shares", target).body, "[" + share_json(s) + "]");
}

TEST_P(ShareEndpoints, deleting_twice_answers_204_then_404) {
  const Account owner = register_account("deleter");
  const Account target = register_account("deleted");
  const ShareAnswer s = created(owner, target, R"("resource_type":"doc","permissions":["read"])");

  HttpReply first = call("DELETE", "/api/shares/" + s.id, owner);
  EXPECT_EQ(first.status, 204);
  EXPECT_EQ(first.body, "");
  // Deletion removes the document itself; it does not merely switch active off, as a change can.
  EXPECT_FALSE(stored_share(s.id));
  EXPECT_EQ(call("GET", "/api/shares", target).body, "[]");

  HttpReply second = call("DELETE", "/api/shares/" + s.id, owner);
  EXPECT_EQ(second.status, 404);
  EXPECT_EQ(second.body, R"({"error":"share not found"})");
}

TEST_P(ShareEndpoints, a_stored_name_outside_the_five_fails_the_listing_and_every_decision) {
  const Account owner = register_account("writer");
  const Account target = register_account("unreadable");
  const std::string resource = "65a1b2c3d4e5f60718293a50";
  ASSERT_EQ(create(owner, target, R"("resource_type":"doc","resource_id":")" + resource + R"(","permissions":["read"])")
                .status,
            201);
  // Stored names must match exactly, unlike names from clients, where "READ" is accepted. The
  // valid share above is for the same resource, so every decision below meets both documents.
  insert_share(share_document(owner.id, target.id, resource, R"(["Read"])", wall_millis(), true));

  HttpReply listed = call("GET", "/api/shares", target);
  EXPECT_EQ(listed.status, 500);
  EXPECT_EQ(listed.body, R"({"error":"failed to list shares"})");
  // Only a minimum is asked for, as both protocol runs write this line to the same log.
  EXPECT_GE(log_lines_with("Failed to list shares: unknown variant `Read`"), 1u);

  // The readable share would grant "read", and "bogus" is no permission at all, yet all three end
  // in 500: a document that cannot be read is neither skipped nor taken as a plain denial.
  for (const char* permission : {"read", "write", "bogus"}) {
    HttpReply decided = check(target, "resource_type=doc&resource_id=" + resource + "&permission=" + permission);
    EXPECT_EQ(decided.status, 500) << permission;
    EXPECT_EQ(decided.body, R"({"error":"failed to check permission"})");
  }
}

// Every test runs once per protocol against the same service and store, with names ending in
// /http1 or /http2, so a test must not expect an empty store at its start.
INSTANTIATE_TEST_SUITE_P(Protocols, ShareEndpoints, ::testing::Values(HttpVersion::http1, HttpVersion::http2),
                         protocol_name);

}  // namespace
}  // namespace quellith::test::sharing
