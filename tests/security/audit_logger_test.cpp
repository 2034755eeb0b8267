// AuditLogger against the development store: the stored entry and its
// identifier, and a refused insert answered as the driver's message.
#include "security/audit_logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/record_store_fixture.h"

namespace quellith {
namespace {

using test::FieldInfo;
using test::MongoInspector;

// Writes audit entries through AuditLogger and inspects the raw documents in "audit_logs",
// checking key order, BSON types and the identifier that the call answers. A fail point makes the
// store refuse one insert, to show that the driver's message comes back as the error and that no
// entry is left. log_event is a coroutine, so its result is obtained through run().
class AuditLoggerTest : public test::RecordStoreTest {
 protected:
  AuditLogger logger() const { return AuditLogger(store().get_database().collection("audit_logs")); }
};

TEST_F(AuditLoggerTest, StoresOneEntryWithEightKeysAndAnswersItsIdentifier) {
  const ObjectId user = ObjectId::generate();
  // Together with the later now_millis(), this brackets the timestamp, which the logger sets
  // itself.
  const Instant before = now_millis();
  auto id = run(logger().log_event(AuditEventType::login_failed, user, "a@x", "0.0.0.0", std::nullopt, std::nullopt));
  ASSERT_TRUE(id) << id.error();
  const auto entries = inspector().find("audit_logs");
  ASSERT_EQ(entries.size(), 1u);
  // The vectors compare element by element, so the order of the keys counts as well as their names
  // and types. The two absent resource arguments must appear as null.
  EXPECT_EQ(MongoInspector::fields(entries[0].get()), (std::vector<FieldInfo>{
                                                          {"_id", BSON_TYPE_OID},
                                                          {"event_type", BSON_TYPE_UTF8},
                                                          {"user_id", BSON_TYPE_OID},
                                                          {"email", BSON_TYPE_UTF8},
                                                          {"ip_address", BSON_TYPE_UTF8},
                                                          {"resource_type", BSON_TYPE_NULL},
                                                          {"resource_id", BSON_TYPE_NULL},
                                                          {"timestamp", BSON_TYPE_DATE_TIME},
                                                      }));
  const std::string json = test::canonical_json(entries[0].get());
  // Ties the answered identifier to the stored _id. The search text depends on the exact spacing
  // of the canonical JSON.
  EXPECT_NE(json.find(R"("_id" : { "$oid" : ")" + id->to_hex() + "\""), std::string::npos) << json;
  EXPECT_NE(json.find(R"("user_id" : { "$oid" : ")" + user.to_hex() + "\""), std::string::npos) << json;
  EXPECT_NE(json.find(R"("event_type" : "login_failed")"), std::string::npos) << json;
  bson_iter_t iter;
  ASSERT_TRUE(bson_iter_init_find(&iter, entries[0].get(), "timestamp"));
  EXPECT_GE(bson_iter_date_time(&iter), before);
  EXPECT_LE(bson_iter_date_time(&iter), now_millis());

  // Without a user or an address, the keys stay and hold null.
  ASSERT_TRUE(run(logger().log_event(AuditEventType::login_failed, std::nullopt, std::nullopt, "0.0.0.0",
                                     std::nullopt, std::nullopt)));
  // The first entry has a user and an address, so the filter leaves just the second one.
  EXPECT_EQ(inspector().count("audit_logs", R"({"user_id": null, "email": null})"), 1u);
}

TEST_F(AuditLoggerTest, ARefusedInsertAnswersTheDriverMessage) {
  // Limited to one insert on "audit_logs", so commands on other collections are not refused.
  test::configure_fail_point(uri(), R"({"configureFailPoint": "failCommand", "mode": {"times": 1},
      "data": {"failCommands": ["insert"], "errorCode": 91, "errmsg": "shutting down", "collection": "audit_logs"}})");
  auto id = run(logger().log_event(AuditEventType::login_success, std::nullopt, "a@x", "0.0.0.0", std::nullopt,
                                   std::nullopt));
  // Cleared ahead of the assertions, because a failing ASSERT returns from the test at once and
  // would skip it.
  test::clear_fail_point(uri());
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "shutting down");
  EXPECT_EQ(inspector().count("audit_logs"), 0u);
}

}  // namespace
}  // namespace quellith
