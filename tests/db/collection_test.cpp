// Collection and Database against the development store: each operation's
// request and answer, and the driver's message passed on when the server
// refuses one.
#include "db/collection.h"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include <memory>
#include <string>
#include <vector>

#include "db/client_pool.h"
#include "db/connection_string.h"
#include "db/store_test_support.h"
#include "support/devstore_process.h"

namespace quellith::db {
namespace {

using test::canonical_json;
using test::run_task;

// Runs Collection and Database calls against one development server that the whole suite shares,
// then looks at the answers and at the documents really stored. Documents and filters are written
// as JSON and turned into BSON here. Single calls go through run_task, while the concurrent tests
// start their coroutines together on one io_context and add up the successes. Each test works in a
// collection named after itself, so the tests can reuse the same _id values without clearing
// anything.
BsonDoc json(const std::string& text) { return BsonDoc::copy_of(test::bson_from_json(text).get()); }

// Starts `call(i)` for every i below `tasks` at once on one context and
// answers the sum of what they answered (their successes).
template <class Call>
int successes_at_once(int tasks, Call call) {
  boost::asio::io_context io;
  // A plain int is enough, since one thread runs the context and the coroutines add to it there.
  int succeeded = 0;
  for (int i = 0; i < tasks; ++i) {
    // i is captured by value because the loop variable changes before the coroutines run. The rest
    // can be captured by reference, as this function does not return before run() has finished.
    // The right side of += is evaluated first, so the sum is read after the wait and additions
    // made by other tasks meanwhile are not lost.
    boost::asio::co_spawn(
        io, [&, i]() -> boost::asio::awaitable<void> { succeeded += co_await call(i); }, boost::asio::detached);
  }
  // Returns once no work is left, that is, when the coroutines have ended. With detached, an
  // exception from a task is dropped and shows only as a sum that is too low.
  io.run();
  return succeeded;
}

class CollectionTest : public ::testing::Test {
 protected:
  // Runs once, before the first test. The server has to be up before its URI can be read, and the
  // timeouts must be in the URI before the pool is created from it.
  static void SetUpTestSuite() {
    store_ = new test::DevStore();
    auto uri = parse_connection_string(store_->uri());
    ASSERT_TRUE(uri) << uri.error();
    set_timeouts(uri->get(), 2000);
    auto pool = ClientPool::create(make_store_threads(), uri->get());
    ASSERT_TRUE(pool) << pool.error();
    // The shared_ptr is itself kept on the heap, so that the suite decides when it goes and it
    // does not wait for the end of the program.
    pool_ = new std::shared_ptr<ClientPool>(std::move(*pool));
  }
  static void TearDownTestSuite() {
    // The pool goes first, so its clients are closed while the server is still there. Deleting a
    // null pointer is harmless, which covers a setup that stopped before the pool was made.
    delete pool_;
    delete store_;
  }

  // A collection of its own for each test.
  Collection collection() const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return Database(*pool_, "collection_test").collection(info->name());
  }
  // Reads through a MongoInspector with the store's URI and not through the Collection, so a fault
  // in the read methods cannot hide a fault in the write methods.
  std::vector<std::string> stored(const Collection& c) const {
    return test::MongoInspector(store_->uri(), c.database()).find_json(c.name());
  }

  static test::DevStore* store_;
  static std::shared_ptr<ClientPool>* pool_;
};

test::DevStore* CollectionTest::store_ = nullptr;
std::shared_ptr<ClientPool>* CollectionTest::pool_ = nullptr;

TEST_F(CollectionTest, InsertThenFindOneAnswersTheFirstMatchAsStored) {
  const Collection c = collection();
  ASSERT_TRUE(run_task(c.insert_one(json(R"({"_id": 1, "k": "a", "n": {"$numberLong": "5"}})"))));
  ASSERT_TRUE(run_task(c.insert_one(json(R"({"_id": 2, "k": "a", "n": 6})"))));

  auto found = run_task(c.find_one(json(R"({"k": "a"})")));
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  // The full text also checks the number types: 5 was inserted as a 64-bit value and must not come
  // back as the 32-bit kind that _id has.
  EXPECT_EQ(canonical_json((*found)->get()),
            R"({ "_id" : { "$numberInt" : "1" }, "k" : "a", "n" : { "$numberLong" : "5" } })");

  auto none = run_task(c.find_one(json(R"({"k": "b"})")));
  ASSERT_TRUE(none) << none.error();
  // No match is a success with an empty optional. Callers have to test both levels before they use
  // a document.
  EXPECT_FALSE(none->has_value());
}

TEST_F(CollectionTest, FindAllReadsEveryBatchInNaturalOrder) {
  const Collection c = collection();
  constexpr int kDocuments = 250;  // more than the server's first batch
  for (int i = 0; i < kDocuments; ++i) {
    ASSERT_TRUE(run_task(
        c.insert_one(json(R"({"i": )" + std::to_string(i) + R"(, "even": )" + (i % 2 ? "false" : "true") + "}"))));
  }
  auto all = run_task(c.find_all(json("{}")));
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), static_cast<std::size_t>(kDocuments));
  for (int i = 0; i < kDocuments; ++i) {
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init_find(&it, (*all)[i].get(), "i"));
    // Documents were inserted one after the other, so position i must hold the value i. A batch
    // that was lost, repeated or out of order would show here.
    EXPECT_EQ(bson_iter_int32(&it), i);
  }
  auto even = run_task(c.find_all(json(R"({"even": true})")));
  ASSERT_TRUE(even) << even.error();
  EXPECT_EQ(even->size(), static_cast<std::size_t>(kDocuments / 2));
  auto none = run_task(c.find_all(json(R"({"i": -1})")));
  ASSERT_TRUE(none) << none.error();
  // Here no match gives an empty vector, again as a success.
  EXPECT_TRUE(none->empty());
}

TEST_F(CollectionTest, ReplaceOneWritesTheWholeDocumentAndNeverUpserts) {
  const Collection c = collection();
  ASSERT_TRUE(run_task(c.insert_one(json(R"({"_id": 1, "a": 1, "b": 2})"))));
  ASSERT_TRUE(run_task(c.replace_one(json(R"({"_id": 1})"), json(R"({"c": 3})"))));
  ASSERT_TRUE(run_task(c.replace_one(json(R"({"_id": 9})"), json(R"({"d": 4})"))));
  // Fields a and b are gone and _id is kept, although the replacement did not name it. The call
  // for _id 9 matched nothing and succeeded, but added no document.
  EXPECT_EQ(stored(c), std::vector<std::string>{R"({ "_id" : { "$numberInt" : "1" }, "c" : { "$numberInt" : "3" } })"});
}

TEST_F(CollectionTest, UpdateOneAppliesOperatorsToOneMatchAndNeverUpserts) {
  const Collection c = collection();
  ASSERT_TRUE(run_task(c.insert_one(json(R"({"_id": 1, "k": "x", "n": 1})"))));
  ASSERT_TRUE(run_task(c.insert_one(json(R"({"_id": 2, "k": "x", "n": 1})"))));
  // The filter matches both documents, yet only the first may change. $set replaces n and adds m,
  // and leaves k as it was.
  ASSERT_TRUE(run_task(c.update_one(json(R"({"k": "x"})"), json(R"({"$set": {"n": 2, "m": true}})"))));
  ASSERT_TRUE(run_task(c.update_one(json(R"({"k": "nope"})"), json(R"({"$set": {"n": 3}})"))));
  EXPECT_EQ(stored(c), (std::vector<std::string>{
                           R"({ "_id" : { "$numberInt" : "1" }, "k" : "x", "n" : { "$numberInt" : "2" }, "m" : true })",
                           R"({ "_id" : { "$numberInt" : "2" }, "k" : "x", "n" : { "$numberInt" : "1" } })",
                       }));
}

TEST_F(CollectionTest, DeleteOneRemovesOneMatchAndZeroIsSuccess) {
  const Collection c = collection();
  ASSERT_TRUE(run_task(c.insert_one(json(R"({"_id": 1, "k": "x"})"))));
  ASSERT_TRUE(run_task(c.insert_one(json(R"({"_id": 2, "k": "x"})"))));
  ASSERT_TRUE(run_task(c.delete_one(json(R"({"k": "x"})"))));
  ASSERT_TRUE(run_task(c.delete_one(json(R"({"k": "none"})"))));
  // Both documents matched and the first one went. The second call found nothing, which still
  // counts as success.
  EXPECT_EQ(stored(c), std::vector<std::string>{R"({ "_id" : { "$numberInt" : "2" }, "k" : "x" })"});
}

TEST_F(CollectionTest, ServerFailuresAnswerTheDriverMessage) {
  const Collection c = collection();
  const std::string uri = store_->uri();
  // Makes the server refuse the next such command and then work again, because of "times": 1. It
  // therefore has to be called before each operation that should fail. The collection name
  // confines the refusal to this test's own documents.
  auto fail_next = [&](const char* command) {
    test::configure_fail_point(uri, std::string(R"({"configureFailPoint": "failCommand", "mode": {"times": 1},)") +
                                        R"("data": {"failCommands": [")" + command +
                                        R"("], "errorCode": 2, "errmsg": "refused by test", "collection": ")" +
                                        c.name() + R"("}})");
  };
  fail_next("insert");
  auto inserted = run_task(c.insert_one(json(R"({"_id": 1})")));
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error(), "refused by test");

  // The refusal is used up, so the same insert now goes through. That also shows that the refused
  // one stored nothing, as _id 1 would otherwise be a duplicate.
  ASSERT_TRUE(run_task(c.insert_one(json(R"({"_id": 1})"))));
  fail_next("find");
  auto found = run_task(c.find_one(json("{}")));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "refused by test");
  fail_next("find");
  auto all = run_task(c.find_all(json("{}")));
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), "refused by test");
  // Replacing and updating both reach the server as the "update" command, so the same name is used
  // for both.
  fail_next("update");
  auto replaced = run_task(c.replace_one(json(R"({"_id": 1})"), json(R"({"a": 1})")));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "refused by test");
  fail_next("update");
  auto updated = run_task(c.update_one(json(R"({"_id": 1})"), json(R"({"$set": {"a": 1}})")));
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), "refused by test");
  fail_next("delete");
  auto deleted = run_task(c.delete_one(json(R"({"_id": 1})")));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "refused by test");
  test::clear_fail_point(uri);

  // The document is still there and has no field a, so the refused replace, update and delete left
  // no trace.
  EXPECT_EQ(stored(c), std::vector<std::string>{R"({ "_id" : { "$numberInt" : "1" } })"});
}

TEST_F(CollectionTest, DuplicateKeyWriteErrorIsAFailure) {
  const Collection c = collection();
  ASSERT_TRUE(run_task(c.insert_one(json(R"({"_id": 1})"))));
  // MongoDB reports a duplicate key inside a reply whose command succeeded, so this takes another
  // path than the refused commands above. Only the presence of a message is checked, not its
  // wording.
  auto again = run_task(c.insert_one(json(R"({"_id": 1})")));
  ASSERT_FALSE(again);
  EXPECT_FALSE(again.error().empty());
}

TEST_F(CollectionTest, RunCommandAnswersTheReplyOrTheDriverMessage) {
  const Database database(*pool_, "collection_test");
  auto pong = run_task(database.run_command(json(R"({"ping": 1})")));
  ASSERT_TRUE(pong) << pong.error();
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init_find(&it, pong->get(), "ok"));
  // Reads the number as a double whichever numeric type the server chose for "ok".
  EXPECT_EQ(bson_iter_as_double(&it), 1.0);

  auto unknown = run_task(database.run_command(json(R"({"noSuchCommand": 1})")));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no such command: 'noSuchCommand'");
}

TEST_F(CollectionTest, ManyConcurrentOperationsShareThePool) {
  const Collection c = collection();
  constexpr int kTasks = 100;
  const int succeeded = successes_at_once(kTasks, [&](int i) -> boost::asio::awaitable<int> {
    auto inserted = co_await c.insert_one(json(R"({"_id": )" + std::to_string(i) + "}"));
    co_return inserted ? 1 : 0;
  });
  // The sum shows that each call was answered as a success, and the count below that each document
  // was really written.
  EXPECT_EQ(succeeded, kTasks);
  EXPECT_EQ(stored(c).size(), static_cast<std::size_t>(kTasks));
}

// With maxPoolSize below the number of calls at once, the calls beyond it wait
// for a store thread and its client, and every one is answered.
TEST_F(CollectionTest, CallsBeyondMaxPoolSizeWaitAndAllLand) {
  auto uri = parse_connection_string(store_->uri());
  ASSERT_TRUE(uri) << uri.error();
  set_timeouts(uri->get(), 2000);
  // The limit is set on a URI and pool made just for this test, so the suite's pool keeps its own
  // size.
  ASSERT_TRUE(mongoc_uri_set_option_as_int32(uri->get(), MONGOC_URI_MAXPOOLSIZE, 2));
  auto pool = ClientPool::create(make_store_threads(), uri->get());
  ASSERT_TRUE(pool) << pool.error();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Built by hand because collection() would use the suite's pool. stored() still works, since it
  // needs only the server and the names.
  const Collection c = Database(*pool, "collection_test").collection(info->name());

  constexpr int kTasks = 40;
  const int succeeded = successes_at_once(kTasks, [&](int i) -> boost::asio::awaitable<int> {
    auto inserted = co_await c.insert_one(json(R"({"_id": )" + std::to_string(i) + "}"));
    auto found = co_await c.find_one(json(R"({"_id": )" + std::to_string(i) + "}"));
    // The find starts after the insert of the same task has been answered, so it must see that
    // document. A task adds up to 2, and 40 tasks make 80. found is tested before has_value() so
    // that an error is not read as a value.
    co_return (inserted ? 1 : 0) + (found && found->has_value() ? 1 : 0);
  });
  EXPECT_EQ(succeeded, 2 * kTasks);
  EXPECT_EQ(stored(c).size(), static_cast<std::size_t>(kTasks));
}

}  // namespace
}  // namespace quellith::db
