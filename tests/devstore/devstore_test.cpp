// The development store as the C driver sees it: documents keep key order
// and BSON types through every write (dates of the whole int64 millisecond
// range included), reads answer in natural order and in batches, writes
// that match nothing create nothing, the failCommand fail point fails or
// drops exactly what it targets, and concurrent pooled clients are all
// served.
#include <arpa/inet.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/devstore_process.h"

namespace quellith::test {
namespace {

// Drives a development store process through the C driver and compares what comes back with
// canonical JSON or raw BSON. `DevStoreTest` keeps one process for the suite, while each test gets
// a new client and inspector and collections named after itself, so documents left by one test do
// not meet another. Tests mostly write through `client_` and read back through `inspector_`, with
// `doc` turning JSON text into BSON on the way in. Fail points belong to the shared process, so
// they are cleared after each test. The last test stands outside the fixture and owns a process
// whose end it observes.
struct ClientDeleter {
  void operator()(mongoc_client_t* c) const { mongoc_client_destroy(c); }
};
// A collection handle refers to the client it came from and has to be destroyed first. Handles
// local to a test body go before the fixture's `client_`; where both are locals, the client is
// declared first.
struct CollectionDeleter {
  void operator()(mongoc_collection_t* c) const {
    mongoc_collection_destroy(c);
  }
};
// Clients popped from a pool must be pushed back before the pool is destroyed.
struct PoolDeleter {
  void operator()(mongoc_client_pool_t* p) const {
    mongoc_client_pool_destroy(p);
  }
};
struct UriDeleter {
  void operator()(mongoc_uri_t* u) const { mongoc_uri_destroy(u); }
};
using CollectionPtr = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;

constexpr const char* kDatabase = "quellith_test";

// A document of canonical extended JSON, so that every type is explicit.
BsonPtr doc(const std::string& json) { return bson_from_json(json); }

// Shares one store process among its tests and gives each of them its own client, inspector and
// collection names.
class DevStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The driver has to be initialised before any other call into it, so this comes ahead of the
    // process and the clients.
    ensure_mongoc_initialised();
    store_ = new DevStore();
  }
  static void TearDownTestSuite() {
    // Deleting the object ends the process, as the destructor test at the end of the file checks
    // for a store of its own.
    delete store_;
    store_ = nullptr;
  }

  void SetUp() override {
    client_.reset(mongoc_client_new(store_->client_uri().c_str()));
    ASSERT_TRUE(client_);
    // With version 2 of the error API, errors reported by the server arrive in the domain
    // MONGOC_ERROR_SERVER with the server's own code. The tests that compare `error.domain` and
    // `error.code` depend on it.
    mongoc_client_set_error_api(client_.get(), MONGOC_ERROR_API_VERSION_2);
    inspector_ = std::make_unique<MongoInspector>(store_->uri(), kDatabase);
    // Each test gets collections of its own in the one shared store.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    name_ = std::string(info->name());
  }

  // Runs after a failed assertion too. Without it an "alwaysOn" fail point would go on refusing
  // commands in the tests that follow.
  void TearDown() override { clear_fail_point(store_->uri()); }

  CollectionPtr collection(const std::string& suffix = "docs") {
    return CollectionPtr(mongoc_client_get_collection(
        client_.get(), kDatabase, coll_name(suffix).c_str()));
  }
  // Prefixes the suffix with the running test's name: "users" in the test
  // FailPointTargetsOneCollection becomes "FailPointTargetsOneCollection_users". Commands written
  // as JSON must use this full name, since the server knows no other.
  std::string coll_name(const std::string& suffix = "docs") const {
    return name_ + "_" + suffix;
  }

  // An ASSERT in a helper leaves only the helper: a failed insert marks the test as failed, but
  // the test body goes on.
  void insert(mongoc_collection_t* coll, const std::string& json) {
    bson_error_t error;
    ASSERT_TRUE(mongoc_collection_insert_one(coll, doc(json).get(), nullptr,
                                             nullptr, &error))
        << error.message;
  }

  // Reads only the default "docs" collection, in canonical JSON. Tests with other suffixes ask
  // `inspector_` directly.
  std::vector<std::string> stored(const std::string& filter = "{}") {
    return inspector_->find_json(coll_name(), filter);
  }

  static DevStore* store_;
  std::unique_ptr<mongoc_client_t, ClientDeleter> client_;
  std::unique_ptr<MongoInspector> inspector_;
  std::string name_;
};

DevStore* DevStoreTest::store_ = nullptr;

// JSON fragments to be spliced in as values. The three ascend in value, so inserting them in
// another order tells natural order from `_id` order.
const std::string kOid1 = R"({"$oid": "64b000000000000000000001"})";
const std::string kOid2 = R"({"$oid": "64b000000000000000000002"})";
const std::string kOid3 = R"({"$oid": "64b000000000000000000003"})";

// Every type the service stores, keys deliberately out of alphabetical
// order, dates before 1970, at the epoch and far in the future.
const std::string kRichDocument =
    R"({"_id": {"$oid": "64b0000000000000000000aa"}, )"
    R"("zeta": {"$numberInt": "7"}, )"
    R"("alpha": {"$numberLong": "7"}, )"
    R"("small_long": {"$numberLong": "-1"}, )"
    R"("big_long": {"$numberLong": "9223372036854775807"}, )"
    R"("before_epoch": {"$date": {"$numberLong": "-1"}}, )"
    R"("year_one": {"$date": {"$numberLong": "-62135596800000"}}, )"
    R"("epoch": {"$date": {"$numberLong": "0"}}, )"
    R"("year_3000": {"$date": {"$numberLong": "32503680000001"}}, )"
    R"("ref": {"$oid": "64b0000000000000000000bb"}, )"
    R"("nothing": null, "yes": true, "no": false, )"
    R"("tags": ["read", "write", ""], )"
    R"("ratio": {"$numberDouble": "0.25"}, )"
    R"("nested": {"b": {"$numberInt": "1"}, "a": {"$numberLong": "2"}, )"
    R"("when": {"$date": {"$numberLong": "1700000000123"}}}, )"
    R"("text": "é ✓"})";

TEST_F(DevStoreTest, InsertAndFindKeepKeyOrderAndTypes) {
  auto coll = collection();
  const BsonPtr sent = doc(kRichDocument);
  insert(coll.get(), kRichDocument);

  auto docs = inspector_->find(coll_name());
  ASSERT_EQ(docs.size(), 1u);
  // The JSON comparison comes first because its failure message is readable; the byte comparison
  // after it also catches differences the text would not show.
  EXPECT_EQ(canonical_json(docs[0].get()), canonical_json(sent.get()));
  EXPECT_TRUE(bson_equal(docs[0].get(), sent.get()));  // byte for byte
  const auto fields = MongoInspector::fields(docs[0].get());
  // `zeta` and `alpha` both hold 7, one as int32 and one as int64, so a store that normalised
  // integers would be caught. Index 0 is `_id`.
  EXPECT_EQ(fields[1], (FieldInfo{"zeta", BSON_TYPE_INT32}));
  EXPECT_EQ(fields[2], (FieldInfo{"alpha", BSON_TYPE_INT64}));
}

TEST_F(DevStoreTest, InsertCommandWithoutIdGetsGeneratedIdFirst) {
  BsonPtr reply(bson_new());
  bson_error_t error;
  // Sent as a raw command because `mongoc_collection_insert_one` adds a missing `_id` on the
  // client, and then the store would never have to generate one.
  const std::string command = R"({"insert": ")" + coll_name() +
                              R"(", "documents": [{"b": 1, "a": 2}]})";
  bson_t raw;
  ASSERT_TRUE(mongoc_client_command_simple(client_.get(), kDatabase,
                                           doc(command).get(), nullptr, &raw,
                                           &error))
      << error.message;
  // The driver initialises the reply it is handed, so it is destroyed after each such call.
  bson_destroy(&raw);

  auto docs = inspector_->find(coll_name());
  ASSERT_EQ(docs.size(), 1u);
  const auto fields = MongoInspector::fields(docs[0].get());
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0], (FieldInfo{"_id", BSON_TYPE_OID}));
  EXPECT_EQ(MongoInspector::keys(docs[0].get()),
            (std::vector<std::string>{"_id", "b", "a"}));
}

TEST_F(DevStoreTest, ReplaceKeepsIdFirstThenReplacementOrder) {
  auto coll = collection();
  insert(coll.get(), R"({"_id": )" + kOid1 +
                         R"(, "a": 1, "b": 2, "failed_login_attempts": 3})");
  insert(coll.get(), R"({"_id": )" + kOid2 + R"(, "other": 1})");

  // The replacement carries its _id somewhere other than first, as a
  // record's document form may; the stored document still starts with it.
  bson_error_t error;
  bson_t reply;
  ASSERT_TRUE(mongoc_collection_replace_one(
      coll.get(), doc(R"({"_id": )" + kOid1 + "}").get(),
      doc(R"({"z": {"$numberLong": "1"}, "_id": )" + kOid1 +
          R"(, "y": {"$date": {"$numberLong": "-5"}}, "x": null})")
          .get(),
      nullptr, &reply, &error))
      << error.message;
  bson_destroy(&reply);

  // `a`, `b` and `failed_login_attempts` are gone because a replacement merges nothing. The
  // replaced document stays ahead of the second one, so its place in natural order is kept too.
  EXPECT_EQ(stored(),
            (std::vector<std::string>{
                R"({ "_id" : { "$oid" : "64b000000000000000000001" }, )"
                R"("z" : { "$numberLong" : "1" }, "y" : { "$date" : { )"
                R"("$numberLong" : "-5" } }, "x" : null })",
                R"({ "_id" : { "$oid" : "64b000000000000000000002" }, )"
                R"("other" : { "$numberInt" : "1" } })"}));
}

TEST_F(DevStoreTest, SetKeepsPositionOfExistingKeysAndAppendsNewOnes) {
  auto coll = collection();
  insert(coll.get(), R"({"_id": )" + kOid1 +
                         R"(, "email": "a@b.c", "failed_login_attempts": )"
                         R"({"$numberInt": "1"}, "tail": true})");
  bson_error_t error;
  bson_t reply;
  ASSERT_TRUE(mongoc_collection_update_one(
      coll.get(), doc(R"({"email": "a@b.c"})").get(),
      doc(R"({"$set": {"locked_until": {"$date": {"$numberLong": "-1"}}, )"
          R"("failed_login_attempts": {"$numberInt": "2"}, )"
          R"("last_failed_login": {"$date": {"$numberLong": )"
          R"("32503680000000"}}, "count64": {"$numberLong": "5"}}})")
          .get(),
      nullptr, &reply, &error))
      << error.message;
  bson_destroy(&reply);

  // `failed_login_attempts` stays between `email` and `tail` although `$set` names it second. The
  // keys that are new follow `tail` in the order `$set` lists them: `locked_until`,
  // `last_failed_login`, `count64`.
  EXPECT_EQ(stored(),
            (std::vector<std::string>{
                R"({ "_id" : { "$oid" : "64b000000000000000000001" }, )"
                R"("email" : "a@b.c", "failed_login_attempts" : { )"
                R"("$numberInt" : "2" }, "tail" : true, "locked_until" : { )"
                R"("$date" : { "$numberLong" : "-1" } }, )"
                R"("last_failed_login" : { "$date" : { "$numberLong" : )"
                R"("32503680000000" } }, "count64" : { "$numberLong" : "5" } })"}));

  // Setting null over a date keeps the key in place.
  ASSERT_TRUE(mongoc_collection_update_one(
      coll.get(), doc(R"({"email": "a@b.c"})").get(),
      doc(R"({"$set": {"locked_until": null}})").get(), nullptr, nullptr,
      &error));
  const auto keys = MongoInspector::keys(inspector_->find(coll_name())[0].get());
  EXPECT_EQ(keys, (std::vector<std::string>{"_id", "email",
                                            "failed_login_attempts", "tail",
                                            "locked_until",
                                            "last_failed_login", "count64"}));
}

// A BSON date holds any int64 count of milliseconds, far beyond the years
// 1 to 9999; the service stores such counts (a wrapped expiry).
const std::vector<std::string> kExtremeDates = {
    "-9223372036854775808",  // the smallest int64
    "-62135596800001",       // a millisecond before year 1
    "253402300800000",       // year 10000
    "9223372036854775807",   // the largest int64
    "0",                     // the epoch
};

// Builds a date for input to `doc`. The count is quoted as a string, which is how canonical
// extended JSON carries an int64 without loss.
std::string date_json(const std::string& millis) {
  return R"({"$date": {"$numberLong": ")" + millis + R"("}})";
}
// The same date as it appears in output, with the spacing of canonical JSON text. It is kept apart
// from `date_json` because results are compared as strings, where a missing blank is a mismatch.
std::string canonical_date(const std::string& millis) {
  return R"({ "$date" : { "$numberLong" : ")" + millis + R"(" } })";
}

TEST_F(DevStoreTest, DatesOfTheWholeInt64RangeRoundTripThroughEveryWrite) {
  auto coll = collection();
  bson_error_t error;
  for (std::size_t i = 0; i < kExtremeDates.size(); ++i) {
    const std::string& millis = kExtremeDates[i];
    SCOPED_TRACE(millis);
    // The index supplies the last of the 24 hex digits, so this pattern holds for at most ten
    // dates.
    const std::string id = R"({"$oid": "64b0000000000000000000c)" +
                           std::to_string(i) + R"("})";
    const std::string canonical_id =
        R"({ "$oid" : "64b0000000000000000000c)" + std::to_string(i) + R"(" })";
    const std::string by_id = R"({"_id": )" + id + "}";

    insert(coll.get(), R"({"_id": )" + id + R"(, "at": )" + date_json(millis) +
                           R"(, "nested": {"at": )" + date_json(millis) +
                           R"(}, "list": [)" + date_json(millis) + "]}");
    EXPECT_EQ(stored(by_id),
              (std::vector<std::string>{
                  R"({ "_id" : )" + canonical_id + R"(, "at" : )" +
                  canonical_date(millis) + R"(, "nested" : { "at" : )" +
                  canonical_date(millis) + R"( }, "list" : [ )" +
                  canonical_date(millis) + " ] }"}));
    // An equality filter on the date finds exactly this document.
    const auto found = stored(R"({"at": )" + date_json(millis) + "}");
    // Earlier rounds cannot match: their documents were replaced by ones without a top-level `at`.
    // One hit therefore means that the filter compared this date correctly.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find(canonical_id), std::string::npos);

    // The date as the filter of a replacement and inside it.
    ASSERT_TRUE(mongoc_collection_replace_one(
        coll.get(), doc(R"({"at": )" + date_json(millis) + "}").get(),
        doc(R"({"replaced": )" + date_json(millis) + R"(, "n": 1})").get(),
        nullptr, nullptr, &error))
        << error.message;
    // $set of a new key and over an existing one.
    ASSERT_TRUE(mongoc_collection_update_one(
        coll.get(), doc(by_id).get(),
        doc(R"({"$set": {"n": )" + date_json(millis) + R"(, "set": )" +
            date_json(millis) + "}}")
            .get(),
        nullptr, nullptr, &error))
        << error.message;
    // The replacement named no `_id`, yet the old one stays. `n` went in as the integer 1 and is
    // now a date in the same position, while `set` was new and comes last.
    EXPECT_EQ(stored(by_id),
              (std::vector<std::string>{
                  R"({ "_id" : )" + canonical_id + R"(, "replaced" : )" +
                  canonical_date(millis) + R"(, "n" : )" +
                  canonical_date(millis) + R"(, "set" : )" +
                  canonical_date(millis) + " }"}));
  }
  // One document for each date; a replacement or update that had missed its target and inserted
  // instead would raise the count.
  EXPECT_EQ(inspector_->count(coll_name()), kExtremeDates.size());
}

TEST_F(DevStoreTest, DatesSortAndCompareByTheirMilliseconds) {
  auto coll = collection();
  for (const std::string& millis : kExtremeDates) {
    insert(coll.get(), R"({"at": )" + date_json(millis) + "}");
  }
  // A sixth date, one millisecond before the epoch, goes in last. Insertion order now differs from
  // ascending order, so the sorted result cannot come about by accident.
  insert(coll.get(), R"({"at": )" + date_json("-1") + "}");

  // Runs a find and collects the `at` dates in the order received. An entry of another type is
  // skipped, and so shows up as a missing element in the comparison.
  const auto dates = [&](const std::string& filter,
                         const std::string& opts_json) {
    const BsonPtr opts = doc(opts_json);
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(
        coll.get(), doc(filter).get(), opts.get(), nullptr);
    const bson_t* found = nullptr;
    std::vector<int64_t> out;
    while (mongoc_cursor_next(cursor, &found)) {
      bson_iter_t iter;
      if (bson_iter_init_find(&iter, found, "at") &&
          BSON_ITER_HOLDS_DATE_TIME(&iter)) {
        out.push_back(bson_iter_date_time(&iter));
      }
    }
    bson_error_t error;
    // `mongoc_cursor_next` answers false both at the end and on an error, so only this check tells
    // a complete result from a broken one.
    EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
    mongoc_cursor_destroy(cursor);
    return out;
  };
  constexpr int64_t kMin = INT64_MIN;
  constexpr int64_t kMax = INT64_MAX;
  EXPECT_EQ(dates("{}", R"({"sort": {"at": 1}})"),
            (std::vector<int64_t>{kMin, -62135596800001, -1, 0,
                                  253402300800000, kMax}));
  // `$lt` leaves out the epoch itself. What remains is -1, the moment before year 1 and the
  // smallest int64, here from the latest down.
  EXPECT_EQ(dates(R"({"at": {"$lt": )" + date_json("0") + "}}",
                  R"({"sort": {"at": -1}})"),
            (std::vector<int64_t>{-1, -62135596800001, kMin}));
  // `$gte` includes the bound. No sort is given, so the order rests on insertion: year 10000 was
  // inserted before the largest int64.
  EXPECT_EQ(dates(R"({"at": {"$gte": )" + date_json("253402300800000") + "}}",
                  "{}"),
            (std::vector<int64_t>{253402300800000, kMax}));
}

TEST_F(DevStoreTest, FindWithTwoKeyFilterAnswersMatchesInNaturalOrder) {
  auto coll = collection();
  // Inserted out of _id order: natural order is insertion order.
  const std::vector<std::pair<std::string, std::string>> shares = {
      {"64b000000000000000000013", kOid1 + R"(, "active": true)"},
      {"64b000000000000000000011", kOid2 + R"(, "active": true)"},
      {"64b000000000000000000012", kOid1 + R"(, "active": false)"},
      {"64b000000000000000000010", kOid1 + R"(, "active": true)"},
      {"64b000000000000000000014", kOid1 + R"(, "active": 1)"},
  };
  for (const auto& [id, rest] : shares) {
    insert(coll.get(), R"({"_id": {"$oid": ")" + id +
                           R"("}, "target_user_id": )" + rest + "}");
  }
  std::vector<std::string> ids;
  // Of the five, ...11 belongs to another user, ...12 is inactive, and ...14 holds the integer 1,
  // which must not equal true. That leaves ...13 and then ...10, in the order of insertion; by
  // `_id` they would be the other way round.
  for (const auto& d : inspector_->find(
           coll_name(), R"({"target_user_id": )" + kOid1 +
                            R"(, "active": true})")) {
    bson_iter_t iter;
    ASSERT_TRUE(bson_iter_init_find(&iter, d.get(), "_id"));
    char hex[25];
    bson_oid_to_string(bson_iter_oid(&iter), hex);
    ids.push_back(hex);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"64b000000000000000000013",
                                           "64b000000000000000000010"}));
}

TEST_F(DevStoreTest, FindWithLimitOneAnswersFirstInNaturalOrder) {
  auto coll = collection();
  // The larger identifier goes in first, so a store that walked its documents by `_id` would
  // answer kOid1 and fail the test.
  insert(coll.get(), R"({"_id": )" + kOid3 + R"(, "email": "x@y.z", "n": 1})");
  insert(coll.get(), R"({"_id": )" + kOid1 + R"(, "email": "x@y.z", "n": 2})");
  const BsonPtr opts = doc(R"({"limit": 1})");
  mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(
      coll.get(), doc(R"({"email": "x@y.z"})").get(), opts.get(), nullptr);
  const bson_t* found = nullptr;
  std::vector<std::string> answers;
  while (mongoc_cursor_next(cursor, &found)) {
    answers.push_back(canonical_json(found));
  }
  bson_error_t error;
  EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
  mongoc_cursor_destroy(cursor);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].find("64b000000000000000000003"), std::string::npos);
}

TEST_F(DevStoreTest, ManyDocumentsArriveThroughGetMoreInOrder) {
  auto coll = collection();
  constexpr int kCount = 500;
  for (int i = 0; i < kCount; ++i) {
    insert(coll.get(), R"({"i": {"$numberInt": ")" + std::to_string(i) +
                           R"("}, "pad": "xxxxxxxxxxxxxxxxxxxxxxxx"})");
  }
  // One pass leaves the batch size to the defaults, the other forces small batches: at seven a
  // batch, 500 documents need 72 of them, the last holding three.
  for (const char* opts_json : {"{}", R"({"batchSize": 7})"}) {
    const BsonPtr opts = doc(opts_json);
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(
        coll.get(), doc("{}").get(), opts.get(), nullptr);
    const bson_t* found = nullptr;
    int expected = 0;
    while (mongoc_cursor_next(cursor, &found)) {
      bson_iter_t iter;
      ASSERT_TRUE(bson_iter_init_find(&iter, found, "i"));
      ASSERT_EQ(bson_iter_type(&iter), BSON_TYPE_INT32);
      // The running counter catches a document that is repeated, lost or out of place where
      // batches meet; the total after the loop catches an early end.
      EXPECT_EQ(bson_iter_int32(&iter), expected) << opts_json;
      ++expected;
    }
    bson_error_t error;
    EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
    mongoc_cursor_destroy(cursor);
    EXPECT_EQ(expected, kCount) << opts_json;
  }
}

TEST_F(DevStoreTest, KilledCursorIsGone) {
  auto coll = collection();
  for (int i = 0; i < 20; ++i) insert(coll.get(), R"({"x": 1})");
  // Five of twenty documents fit in the first batch, so the cursor stays open on the server after
  // the first read.
  const BsonPtr opts = doc(R"({"batchSize": 5})");
  mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(
      coll.get(), doc("{}").get(), opts.get(), nullptr);
  const bson_t* found = nullptr;
  ASSERT_TRUE(mongoc_cursor_next(cursor, &found));
  // The id must be taken before the cursor is destroyed. Zero would mean the server had already
  // finished with the cursor, leaving nothing to kill.
  const int64_t id = mongoc_cursor_get_id(cursor);
  ASSERT_NE(id, 0);
  mongoc_cursor_destroy(cursor);  // sends killCursors

  bson_error_t error;
  bson_t reply;
  // The driver's own cursor object is gone by now, so the request for more is written out as a
  // plain command with the remembered id.
  const std::string get_more = R"({"getMore": {"$numberLong": ")" +
                               std::to_string(id) + R"("}, "collection": ")" +
                               coll_name() + R"("})";
  EXPECT_FALSE(mongoc_client_command_simple(client_.get(), kDatabase,
                                            doc(get_more).get(), nullptr,
                                            &reply, &error));
  EXPECT_EQ(error.code, 43u) << error.message;
  bson_destroy(&reply);
}

TEST_F(DevStoreTest, WritesThatMatchNothingCreateNothing) {
  auto coll = collection();
  insert(coll.get(), R"({"_id": )" + kOid1 + R"(, "email": "a@b.c"})");
  const BsonPtr missing = doc(R"({"_id": )" + kOid2 + "}");
  bson_error_t error;
  bson_t reply;

  ASSERT_TRUE(mongoc_collection_replace_one(
      coll.get(), missing.get(), doc(R"({"email": "new"})").get(), nullptr,
      &reply, &error))
      << error.message;
  bson_iter_t iter;
  // The iterator points into `reply`, so the count is read before `reply` is destroyed. The later
  // steps reuse both variables in the same order: call, find the key, read, destroy.
  ASSERT_TRUE(bson_iter_init_find(&iter, &reply, "matchedCount"));
  EXPECT_EQ(bson_iter_as_int64(&iter), 0);
  bson_destroy(&reply);

  // A null _id, as a record that was never stored sends.
  ASSERT_TRUE(mongoc_collection_replace_one(
      coll.get(), doc(R"({"_id": null})").get(),
      doc(R"({"email": "new"})").get(), nullptr, nullptr, &error))
      << error.message;

  ASSERT_TRUE(mongoc_collection_update_one(
      coll.get(), doc(R"({"email": "nobody@b.c"})").get(),
      doc(R"({"$set": {"failed_login_attempts": 1}})").get(), nullptr,
      &reply, &error))
      << error.message;
  ASSERT_TRUE(bson_iter_init_find(&iter, &reply, "modifiedCount"));
  EXPECT_EQ(bson_iter_as_int64(&iter), 0);
  bson_destroy(&reply);

  ASSERT_TRUE(mongoc_collection_delete_one(coll.get(), missing.get(), nullptr,
                                           &reply, &error))
      << error.message;
  ASSERT_TRUE(bson_iter_init_find(&iter, &reply, "deletedCount"));
  EXPECT_EQ(bson_iter_as_int64(&iter), 0);
  bson_destroy(&reply);

  // The one document inserted at the start is unchanged and has no companion after a replace by an
  // unknown id, a replace by null, an update and a delete.
  EXPECT_EQ(stored(), (std::vector<std::string>{
                          R"({ "_id" : { "$oid" : "64b000000000000000000001" )"
                          R"(}, "email" : "a@b.c" })"}));
}

TEST_F(DevStoreTest, UpsertPutsIdFirst) {
  auto coll = collection();
  const BsonPtr opts = doc(R"({"upsert": true})");
  bson_error_t error;
  // The filter's equality field becomes part of the new document: a generated `_id`, then `email`
  // from the filter, then `n` from `$set`.
  ASSERT_TRUE(mongoc_collection_update_one(
      coll.get(), doc(R"({"email": "a@b.c"})").get(),
      doc(R"({"$set": {"n": {"$numberLong": "1"}}})").get(), opts.get(),
      nullptr, &error))
      << error.message;
  // Here the filter fixes the identifier, so the new document takes kOid2 instead of a generated
  // one.
  ASSERT_TRUE(mongoc_collection_replace_one(
      coll.get(), doc(R"({"_id": )" + kOid2 + "}").get(),
      doc(R"({"k": {"$numberInt": "1"}})").get(), opts.get(), nullptr,
      &error))
      << error.message;

  auto docs = inspector_->find(coll_name());
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(MongoInspector::fields(docs[0].get()),
            (std::vector<FieldInfo>{{"_id", BSON_TYPE_OID},
                                    {"email", BSON_TYPE_UTF8},
                                    {"n", BSON_TYPE_INT64}}));
  EXPECT_EQ(canonical_json(docs[1].get()),
            R"({ "_id" : { "$oid" : "64b000000000000000000002" }, )"
            R"("k" : { "$numberInt" : "1" } })");
}

// MongoDB keeps a null _id like any other value: every write keeps it and
// every command on such a document answers.
TEST_F(DevStoreTest, NullIdIsKeptThroughEveryCommand) {
  auto coll = collection();
  insert(coll.get(), R"({"_id": null, "email": "a@b.c", "n": 1})");
  EXPECT_EQ(stored(), (std::vector<std::string>{
                          R"({ "_id" : null, "email" : "a@b.c", "n" : { "$numberInt" : "1" } })"}));

  bson_error_t error;
  // The replacement has no `_id`, so the stored null must be carried over rather than taken for a
  // missing identifier.
  ASSERT_TRUE(mongoc_collection_replace_one(
      coll.get(), doc(R"({"email": "a@b.c"})").get(),
      doc(R"({"email": "a@b.c", "n": 2})").get(), nullptr, nullptr, &error))
      << error.message;
  // The null serves as the filter here and has to match the document, whereas in
  // WritesThatMatchNothingCreateNothing the same filter finds nothing.
  ASSERT_TRUE(mongoc_collection_update_one(
      coll.get(), doc(R"({"_id": null})").get(),
      doc(R"({"$set": {"m": 3}})").get(), nullptr, nullptr, &error))
      << error.message;
  EXPECT_EQ(stored(R"({"_id": null})"),
            (std::vector<std::string>{
                R"({ "_id" : null, "email" : "a@b.c", "n" : { "$numberInt" : "2" }, )"
                R"("m" : { "$numberInt" : "3" } })"}));

  bson_t reply;
  ASSERT_TRUE(mongoc_collection_delete_one(
      coll.get(), doc(R"({"email": "a@b.c"})").get(), nullptr, &reply, &error))
      << error.message;
  bson_iter_t iter;
  ASSERT_TRUE(bson_iter_init_find(&iter, &reply, "deletedCount"));
  EXPECT_EQ(bson_iter_as_int64(&iter), 1);
  bson_destroy(&reply);
  EXPECT_TRUE(stored().empty());

  // An upsert pinned to a null _id stores it, as a replacement and through
  // operators alike.
  const BsonPtr opts = doc(R"({"upsert": true})");
  // The collection was emptied just above, so the filter matches nothing and the upsert inserts.
  // `upsertedCount` is 1 even though the identifier stored is null.
  ASSERT_TRUE(mongoc_collection_replace_one(
      coll.get(), doc(R"({"_id": null})").get(), doc(R"({"k": 1})").get(),
      opts.get(), &reply, &error))
      << error.message;
  ASSERT_TRUE(bson_iter_init_find(&iter, &reply, "upsertedCount"));
  EXPECT_EQ(bson_iter_as_int64(&iter), 1);
  bson_destroy(&reply);
  // A second collection is needed because "docs" now holds a document with a null `_id`; the
  // update would match that one instead of inserting.
  auto others = collection("others");
  ASSERT_TRUE(mongoc_collection_update_one(
      others.get(), doc(R"({"_id": null})").get(),
      doc(R"({"$set": {"j": 1}})").get(), opts.get(), nullptr, &error))
      << error.message;
  EXPECT_EQ(stored(), (std::vector<std::string>{
                          R"({ "_id" : null, "k" : { "$numberInt" : "1" } })"}));
  EXPECT_EQ(inspector_->find_json(coll_name("others")),
            (std::vector<std::string>{
                R"({ "_id" : null, "j" : { "$numberInt" : "1" } })"}));
}

TEST_F(DevStoreTest, DeleteOneRemovesFirstMatchAndDeleteManyTheRest) {
  auto coll = collection();
  // Inserted as 3, 1, 2. Deleting one removes kOid3, the first in natural order and not the
  // smallest, so kOid1 heads what is left.
  for (const auto& id : {kOid3, kOid1, kOid2}) {
    insert(coll.get(), R"({"_id": )" + id + R"(, "owner": 1})");
  }
  bson_error_t error;
  ASSERT_TRUE(mongoc_collection_delete_one(
      coll.get(), doc(R"({"owner": 1})").get(), nullptr, nullptr, &error));
  auto docs = stored();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_NE(docs[0].find("64b000000000000000000001"), std::string::npos);

  bson_t reply;
  ASSERT_TRUE(mongoc_collection_delete_many(
      coll.get(), doc(R"({"owner": 1})").get(), nullptr, &reply, &error));
  bson_iter_t iter;
  ASSERT_TRUE(bson_iter_init_find(&iter, &reply, "deletedCount"));
  // Three went in and one was deleted before, which leaves two for this call.
  EXPECT_EQ(bson_iter_as_int64(&iter), 2);
  bson_destroy(&reply);
  EXPECT_TRUE(stored().empty());
}

TEST_F(DevStoreTest, PingAndUnknownCommand) {
  bson_error_t error;
  bson_t reply;
  ASSERT_TRUE(mongoc_client_command_simple(client_.get(), "admin",
                                           doc(R"({"ping": 1})").get(),
                                           nullptr, &reply, &error))
      << error.message;
  bson_destroy(&reply);

  EXPECT_FALSE(mongoc_client_command_simple(client_.get(), kDatabase,
                                            doc(R"({"frobnicate": 1})").get(),
                                            nullptr, &reply, &error));
  // The driver sets the reply on failure as well, so it is destroyed here like that of a
  // successful command.
  bson_destroy(&reply);
  EXPECT_EQ(error.domain, static_cast<uint32_t>(MONGOC_ERROR_SERVER));
  EXPECT_EQ(error.code, 59u);
  EXPECT_STREQ(error.message, "no such command: 'frobnicate'");
}

// Inserts {"n": 1} into `suffix` and answers the error code (0 on success)
// and message.
std::pair<uint32_t, std::string> try_insert(mongoc_collection_t* coll) {
  bson_error_t error;
  if (mongoc_collection_insert_one(coll, doc(R"({"n": 1})").get(), nullptr,
                                   nullptr, &error)) {
    return {0, ""};
  }
  // The message is copied into a string, since `error` ends with this function.
  return {error.code, error.message};
}

TEST_F(DevStoreTest, FailPointTimesOneFailsOnlyTheNextMatchingCommand) {
  auto coll = collection();
  configure_fail_point(
      store_->uri(),
      R"({"configureFailPoint": "failCommand", "mode": {"times": 1}, )"
      R"("data": {"failCommands": ["insert"], "errorCode": 8000, )"
      R"("errmsg": "insert refused"}})");
  // A command not named in failCommands is not counted.
  EXPECT_EQ(inspector_->count(coll_name()), 0u);
  // The first insert uses up the single failure and carries the configured code and text. The
  // second goes through, so one document is stored in the end.
  EXPECT_EQ(try_insert(coll.get()),
            (std::pair<uint32_t, std::string>{8000, "insert refused"}));
  EXPECT_EQ(try_insert(coll.get()).first, 0u);
  EXPECT_EQ(inspector_->count(coll_name()), 1u);
}

TEST_F(DevStoreTest, FailPointAlwaysOnUntilOff) {
  auto coll = collection();
  configure_fail_point(
      store_->uri(),
      R"({"configureFailPoint": "failCommand", "mode": "alwaysOn", )"
      R"("data": {"failCommands": ["insert", "find"], "errorCode": 50}})");
  for (int i = 0; i < 3; ++i) {
    const auto [code, message] = try_insert(coll.get());
    EXPECT_EQ(code, 50u);
    // No `errmsg` was configured this time, so the store's default text is expected. Three rounds
    // show that "alwaysOn" does not run out.
    EXPECT_EQ(message, "Failing command via 'failCommand' failpoint");
  }
  // `find` is on the list as well, so the inspector's read fails and throws. Reading through it
  // has to wait until the fail point is cleared.
  EXPECT_THROW(inspector_->find(coll_name()), std::runtime_error);
  clear_fail_point(store_->uri());
  EXPECT_EQ(try_insert(coll.get()).first, 0u);
  EXPECT_EQ(inspector_->count(coll_name()), 1u);
}

TEST_F(DevStoreTest, FailPointTargetsOneCollection) {
  auto audit = collection("audit_logs");
  auto users = collection("users");
  configure_fail_point(
      store_->uri(),
      R"({"configureFailPoint": "failCommand", "mode": "alwaysOn", )"
      R"("data": {"failCommands": ["insert"], "errorCode": 2, )"
      R"("errmsg": "audit down", "collection": ")" +
          coll_name("audit_logs") + R"("}})");
  // Only the audit collection is named in the fail point, so an insert into the other one succeeds
  // while it is armed. The name given there is the full one from `coll_name`.
  EXPECT_EQ(try_insert(users.get()).first, 0u);
  EXPECT_EQ(try_insert(audit.get()),
            (std::pair<uint32_t, std::string>{2, "audit down"}));
  EXPECT_EQ(inspector_->count(coll_name("users")), 1u);
  EXPECT_EQ(inspector_->count(coll_name("audit_logs")), 0u);
}

TEST_F(DevStoreTest, FailPointCloseConnectionDropsIt) {
  auto coll = collection();
  configure_fail_point(
      store_->uri(),
      R"({"configureFailPoint": "failCommand", "mode": {"times": 1}, )"
      R"("data": {"failCommands": ["insert"], "closeConnection": true}})");
  bson_error_t error;
  // The fail point is spent after one insert, so a second attempt by the driver would succeed. The
  // expected failure thus also depends on the insert being sent just once.
  EXPECT_FALSE(mongoc_collection_insert_one(coll.get(), doc("{}").get(),
                                            nullptr, nullptr, &error));
  // No reply arrives on a dropped connection, so the error comes from the driver's stream layer
  // and not from the server, unlike in the tests with an `errorCode`.
  EXPECT_EQ(error.domain, static_cast<uint32_t>(MONGOC_ERROR_STREAM))
      << error.message;
  // The insert was dropped before it took effect, so nothing may be stored.
  EXPECT_EQ(inspector_->count(coll_name()), 0u);
  // The client reconnects for the next command.
  EXPECT_EQ(try_insert(coll.get()).first, 0u);
}

TEST_F(DevStoreTest, FailPointBlockConnectionHoldsOnlyThatCommand) {
  configure_fail_point(
      store_->uri(),
      R"({"configureFailPoint": "failCommand", "mode": {"times": 1}, )"
      R"("data": {"failCommands": ["insert"], "blockConnection": true, )"
      R"("blockTimeMS": 1500, "collection": ")" +
          coll_name() + R"("}})");
  // The held insert runs on a client of its own.
  auto held = std::async(std::launch::async, [this] {
    // A `mongoc_client_t` may not be used by two threads at once, and the test body goes on using
    // `client_`. The client is declared before the collection, so it is destroyed after it.
    std::unique_ptr<mongoc_client_t, ClientDeleter> client(
        mongoc_client_new(store_->client_uri().c_str()));
    CollectionPtr coll(mongoc_client_get_collection(client.get(), kDatabase,
                                                    coll_name().c_str()));
    return try_insert(coll.get()).first;
  });
  // Other connections are served while it is held.
  auto other = collection("other");
  EXPECT_EQ(try_insert(other.get()).first, 0u);
  EXPECT_EQ(inspector_->count(coll_name("other")), 1u);
  // A zero wait only asks whether the insert has finished. The insert and the count above must
  // take less than the 1500 ms of the hold for this to report a timeout.
  EXPECT_EQ(held.wait_for(std::chrono::seconds(0)),
            std::future_status::timeout);
  // Without errorCode the held command then runs as usual.
  EXPECT_EQ(held.get(), 0u);
  EXPECT_EQ(inspector_->count(coll_name()), 1u);
  // Turning the fail point off answers how often it fired. One means the held insert was hit and
  // the insert into "other" was not counted.
  BsonPtr off = inspector_->command(
      R"({"configureFailPoint": "failCommand", "mode": "off"})");
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init_find(&it, off.get(), "count"));
  EXPECT_EQ(bson_iter_as_int64(&it), 1);
}

TEST_F(DevStoreTest, FailPointBlockConnectionNeedsBlockTime) {
  // `blockConnection` without `blockTimeMS` is refused when the fail point is set up, not when a
  // find later meets it.
  EXPECT_THROW(
      configure_fail_point(
          store_->uri(),
          R"({"configureFailPoint": "failCommand", "mode": "alwaysOn", )"
          R"("data": {"failCommands": ["find"], "blockConnection": true}})"),
      std::runtime_error);
}

TEST_F(DevStoreTest, MalformedMessageClosesOnlyThatConnection) {
  // A plain socket is used because the driver would not send a malformed message.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(store_->port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address),
                      sizeof address),
            0);
  // A header announcing an OP_MSG whose body is not BSON.
  const unsigned char garbage[] = {32, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                                   0,  0xdd, 7, 0, 0, 0, 0, 0, 0, 0, 0xff,
                                   0xff, 0xff, 0x7f, 1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(::write(fd, garbage, sizeof garbage),
            static_cast<ssize_t>(sizeof garbage));
  char byte;
  // A result of 0 means the store closed the connection in order; an answer would give 1, and an
  // error -1.
  EXPECT_EQ(::read(fd, &byte, 1), 0);  // closed without an answer
  ::close(fd);

  auto coll = collection();
  // The fixture's client still gets its insert through, so the process survived the bad message.
  EXPECT_EQ(try_insert(coll.get()).first, 0u);
}

TEST_F(DevStoreTest, ConcurrentPooledClientsAllLand) {
  std::unique_ptr<mongoc_uri_t, UriDeleter> uri(
      mongoc_uri_new(store_->client_uri().c_str()));
  ASSERT_TRUE(uri);
  std::unique_ptr<mongoc_client_pool_t, PoolDeleter> pool(
      mongoc_client_pool_new(uri.get()));
  mongoc_client_pool_set_error_api(pool.get(), MONGOC_ERROR_API_VERSION_2);
  // There are as many clients as threads, and a thread holds one at a time.
  // `mongoc_client_pool_pop` would block if all were out, so at this size no thread has to wait
  // for another.
  mongoc_client_pool_max_size(pool.get(), 8);

  constexpr int kThreads = 8;
  constexpr int kInsertsEach = 50;
  std::atomic<int> failures{0};
  const std::string name = coll_name();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while threads run. The rest may be
    // captured by reference, since the threads are joined before those variables go out of scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kInsertsEach; ++i) {
        mongoc_client_t* client = mongoc_client_pool_pop(pool.get());
        CollectionPtr coll(
            mongoc_client_get_collection(client, kDatabase, name.c_str()));
        const BsonPtr d = doc(R"({"t": )" + std::to_string(t) +
                              R"(, "i": )" + std::to_string(i) + "}");
        bson_error_t error;
        if (!mongoc_collection_insert_one(coll.get(), d.get(), nullptr,
                                          nullptr, &error)) {
          // Failures are counted in an atomic shared by the threads and judged once after the
          // join, so a failed insert does not stop its thread.
          ++failures;
        }
        // The collection handle has to go before the client is returned, because another thread
        // may pop that client at once.
        coll.reset();
        mongoc_client_pool_push(pool.get(), client);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Eight threads with fifty inserts each make 400 documents; a lower count would mean that an
  // insert was reported as done but not kept.
  EXPECT_EQ(inspector_->count(name), static_cast<size_t>(kThreads * kInsertsEach));
}

TEST(DevStoreProcess, DestructorStopsAndReapsTheStore) {
  pid_t pid = -1;
  {
    // The inner block ends the store's life before the checks below, so the pid is copied out
    // first.
    DevStore store;
    pid = store.pid();
    ASSERT_GT(pid, 0);
    ASSERT_GT(store.port(), 0);
    EXPECT_EQ(store.uri(), "mongodb://127.0.0.1:" + std::to_string(store.port()));
    MongoInspector inspector(store.uri(), kDatabase);
    // A ping shows that the process was really serving, so its later absence is the destructor's
    // doing and not a failed start.
    EXPECT_NO_THROW(inspector.command(R"({"ping": 1})"));
  }
  // Reaped, not a zombie: the pid no longer exists at all.
  errno = 0;
  // Signal 0 delivers nothing and only asks whether the pid exists. A child that had ended but was
  // not yet waited for would still count as existing, and the call would answer 0.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace quellith::test
