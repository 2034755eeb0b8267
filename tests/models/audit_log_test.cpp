// AuditLog: the event names and the document an entry is written as.
#include "models/audit_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/record_test_support.h"

namespace quellith {
namespace {

using test::keys_and_types;
using test::KeyType;

// Pins the stored form of an audit entry: the text for each event number, then the keys, their
// order and their BSON types as audit_log_to_document writes them. The two document tests split
// the optional fields between absent and present. An absent one is written as null, apart from
// _id, whose key is dropped.
TEST(AuditLog, EveryEventTypeHasItsStoredName) {
  const std::vector<std::string> expected = {
      "login_success", "login_failed",  "logout",        "password_recovery", "password_changed", "account_created",
      "account_deleted", "data_accessed", "data_modified", "data_shared",       "session_created",  "session_revoked"};
  // The cast walks the enum by number, so the list above must follow the numbering: 11 has to give
  // session_revoked. The bound must match the length of the list, since the indexing is unchecked.
  for (int n = 0; n < 12; ++n) {
    EXPECT_EQ(audit_event_name(static_cast<AuditEventType>(n)), expected[static_cast<std::size_t>(n)]) << n;
  }
}

TEST(AuditLog, AbsentOptionalsAreNullAndTheIdentifierIsLeftOut) {
  AuditLog entry;
  entry.event_type = AuditEventType::session_revoked;
  entry.ip_address = "0.0.0.0";
  entry.timestamp = 1700000000123;
  const BsonDoc written = audit_log_to_document(entry);
  EXPECT_EQ(keys_and_types(written.get()), (std::vector<KeyType>{
                                               {"event_type", BSON_TYPE_UTF8},
                                               {"user_id", BSON_TYPE_NULL},
                                               {"email", BSON_TYPE_NULL},
                                               {"ip_address", BSON_TYPE_UTF8},
                                               {"resource_type", BSON_TYPE_NULL},
                                               {"resource_id", BSON_TYPE_NULL},
                                               {"timestamp", BSON_TYPE_DATE_TIME},
                                           }));
  // The types alone would not show a wrong value. Here the timestamp must come out as the same
  // millisecond count that went in.
  EXPECT_EQ(written.to_json(),
            R"({ "event_type" : "session_revoked", "user_id" : null, "email" : null, "ip_address" : "0.0.0.0",)"
            R"( "resource_type" : null, "resource_id" : null, "timestamp" : { "$date" : { "$numberLong" : "1700000000123" } } })");
}

TEST(AuditLog, PresentFieldsKeepTheirTypesEvenWhenEmpty) {
  AuditLog entry;
  entry._id = *ObjectId::parse("0123456789abcdef01234567");
  entry.user_id = *ObjectId::parse("aaaaaaaaaaaaaaaaaaaaaaaa");
  // An empty text counts as present and is written as a string, not null, so stored entries keep
  // the two apart.
  entry.email = "";
  entry.resource_type = "";
  entry.resource_id = "r";
  // event_type, ip_address and timestamp are not set in this test, yet their keys are still
  // written with their types, because these fields are not optional.
  EXPECT_EQ(keys_and_types(audit_log_to_document(entry).get()), (std::vector<KeyType>{
                                                                    {"_id", BSON_TYPE_OID},
                                                                    {"event_type", BSON_TYPE_UTF8},
                                                                    {"user_id", BSON_TYPE_OID},
                                                                    {"email", BSON_TYPE_UTF8},
                                                                    {"ip_address", BSON_TYPE_UTF8},
                                                                    {"resource_type", BSON_TYPE_UTF8},
                                                                    {"resource_id", BSON_TYPE_UTF8},
                                                                    {"timestamp", BSON_TYPE_DATE_TIME},
                                                                }));
}

}  // namespace
}  // namespace quellith
