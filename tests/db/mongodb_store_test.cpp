// MongoDb::create and MongoDb::check_health: the lines they print, the
// normal path against the development store, the local fallback, and the
// health answers.
#include "db/mongodb_impl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/client_pool.h"
#include "db/connection_string.h"
#include "db/store_test_support.h"
#include "support/devstore_process.h"

namespace quellith {
namespace {

using test::lines_of;
using test::run_task;
using Lines = std::vector<std::string>;

struct Created {
  Result<MongoDb> store;
  Lines lines;
};

Created create_capturing(const std::string& uri, const std::string& database) {
  test::StderrCapture capture;
  auto store = run_task(MongoDb::create(uri, database));
  return {std::move(store), lines_of(capture.text())};
}

struct Health {
  std::string answer;
  Lines lines;
};

Health check_capturing(const MongoDb& store) {
  test::StderrCapture capture;
  std::string answer = run_task(store.check_health());
  return {std::move(answer), lines_of(capture.text())};
}

TEST(MongoDbCreate, NormalPathPrintsEveryLineAndAnswersAWorkingStore) {
  test::DevStore devstore;
  const std::string uri = devstore.uri() + "/?connectTimeoutMS=100&serverSelectionTimeoutMS=100";
  Created created = create_capturing(uri, "quellith_store_test");
  ASSERT_TRUE(created.store) << created.store.error();
  EXPECT_EQ(created.lines, (Lines{
                               "[MongoDB] Starting connection to: " + uri,
                               "[MongoDB] URI parsed successfully",
                               "[MongoDB] Connecting to server...",
                               "[MongoDB] Client created successfully",
                               "[MongoDB] Client created, selecting database...",
                               "[MongoDB] Database selected: quellith_store_test",
                           }));
  const db::Database database = created.store->get_database();
  EXPECT_EQ(database.name(), "quellith_store_test");

  Health health = check_capturing(*created.store);
  EXPECT_EQ(health.answer, "OK");
  EXPECT_EQ(health.lines, (Lines{"[MongoDB] Health check: pinging database...", "[MongoDB] Health check: OK"}));

  // The handle reaches the configured database.
  auto doc = BsonDoc::copy_of(test::bson_from_json(R"({"x": 1})").get());
  ASSERT_TRUE(run_task(database.collection("probe").insert_one(std::move(doc))));
  EXPECT_EQ(test::MongoInspector(devstore.uri(), "quellith_store_test").count("probe"), 1u);
}

TEST(MongoDbCreate, NeverPrintsUserInformation) {
  const std::string uri = "mongodb://alice:s3cret@127.0.0.1:" + std::to_string(test::closed_local_port()) + "/app";
  Created created = create_capturing(uri, "quellith_store_test");
  ASSERT_TRUE(created.store) << created.store.error();
  ASSERT_FALSE(created.lines.empty());
  EXPECT_EQ(created.lines.front(),
            "[MongoDB] Starting connection to: mongodb://127.0.0.1:" +
                uri.substr(uri.rfind(':') + 1));
  for (const std::string& line : created.lines) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("alice"), std::string::npos) << line;
  }
}

TEST(MongoDbCreate, UnparsableStringFallsBackToTheLocalServerWithTheConfiguredName) {
  Created created = create_capturing("http://x", "configured_db");
  ASSERT_TRUE(created.store) << created.store.error();
  EXPECT_EQ(created.store->get_database().name(), "configured_db");
  ASSERT_EQ(created.lines.size(), 3u);
  EXPECT_EQ(created.lines[0], "[MongoDB] Starting connection to: http://x");
  EXPECT_EQ(created.lines[1].rfind("[MongoDB] ERROR: Failed to parse URI: ", 0), 0u) << created.lines[1];
  EXPECT_GT(created.lines[1].size(), std::string("[MongoDB] ERROR: Failed to parse URI: ").size());
  EXPECT_EQ(created.lines[2], "[MongoDB] Will continue in degraded mode (database operations will fail)");
}

TEST(MongoDbCreate, UnresolvableSeedListIsADnsParseFailure) {
  const std::string uri = "mongodb+srv://bob:pw@no-such-cluster.quellith.invalid/app?retryWrites=true";
  const std::string printable = "mongodb+srv://no-such-cluster.quellith.invalid/app?retryWrites=true";
  Created created = create_capturing(uri, "configured_db");
  ASSERT_TRUE(created.store) << created.store.error();
  EXPECT_EQ(created.store->get_database().name(), "configured_db");
  ASSERT_EQ(created.lines.size(), 6u);
  const std::string prefix = "[MongoDB] ERROR: Failed to parse URI: ";
  ASSERT_EQ(created.lines[1].rfind(prefix, 0), 0u) << created.lines[1];
  const std::string message = created.lines[1].substr(prefix.size());
  EXPECT_NE(message.find("_mongodb._tcp.no-such-cluster.quellith.invalid"), std::string::npos) << message;
  EXPECT_EQ(created.lines, (Lines{
                               "[MongoDB] Starting connection to: " + printable,
                               prefix + message,
                               "[MongoDB] DNS RESOLUTION ERROR DETECTED!",
                               "[MongoDB] Cannot resolve hostname in: " + printable,
                               "[MongoDB] Error: " + message,
                               "[MongoDB] Will continue in degraded mode (database operations will fail)",
                           }));
}

TEST(MongoDbHealth, UnreachableServerAnswersDegradedWithTheDriverMessage) {
  const std::string uri = "mongodb://127.0.0.1:" + std::to_string(test::closed_local_port()) + "/";
  auto parsed = db::parse_connection_string(uri);
  ASSERT_TRUE(parsed) << parsed.error();
  db::set_timeouts(parsed->get(), 1000);
  auto pool = db::ClientPool::create(db::make_store_threads(), parsed->get());
  ASSERT_TRUE(pool) << pool.error();
  const db::Database database(*pool, "quellith_store_test");
  const MongoDb store(database, database.collection("users"), database.collection("shares"));

  Health health = check_capturing(store);
  EXPECT_EQ(health.answer, "DEGRADED");
  ASSERT_EQ(health.lines.size(), 2u);
  EXPECT_EQ(health.lines[0], "[MongoDB] Health check: pinging database...");
  const std::string prefix = "[MongoDB] Health check: FAILED - ";
  EXPECT_EQ(health.lines[1].rfind(prefix, 0), 0u) << health.lines[1];
  EXPECT_GT(health.lines[1].size(), prefix.size());
}

}  // namespace
}  // namespace quellith
