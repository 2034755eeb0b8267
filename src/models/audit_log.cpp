// AuditLog: the stored names of the event types and the document written
// into "audit_logs" (absent optionals other than `_id` stored as null).

#include "models/audit_log.h"

#include "models/document_writer.h"

namespace quellith {

// Turns an audit entry into a BSON document with its keys in a fixed order. The event type is
// stored as text rather than as its number, so reordering the enumerators leaves stored entries
// valid, while editing a string here splits old and new entries under two names. The builder gets
// that text from the switch.
std::string_view audit_event_name(AuditEventType type) {
  switch (type) {
    case AuditEventType::login_success: return "login_success";
    case AuditEventType::login_failed: return "login_failed";
    case AuditEventType::logout: return "logout";
    case AuditEventType::password_recovery: return "password_recovery";
    case AuditEventType::password_changed: return "password_changed";
    case AuditEventType::account_created: return "account_created";
    case AuditEventType::account_deleted: return "account_deleted";
    case AuditEventType::data_accessed: return "data_accessed";
    case AuditEventType::data_modified: return "data_modified";
    case AuditEventType::data_shared: return "data_shared";
    case AuditEventType::session_created: return "session_created";
    case AuditEventType::session_revoked: return "session_revoked";
  }
  return "login_success";
}

namespace {

void append_text_or_null(bson_t* doc, const char* key, const std::optional<std::string>& text) {
  if (text) {
    docwrite::append_text(doc, key, *text);
  } else {
    // Length -1 makes libbson measure the key itself, so `key` must be null-terminated.
    bson_append_null(doc, key, -1);
  }
}

}  // namespace

BsonDoc audit_log_to_document(const AuditLog& entry) {
  BsonDoc out;
  bson_t* doc = out.get();
  // MongoDB treats a null `_id` as a real key value, so a second entry with one would collide.
  if (entry._id) docwrite::append_oid(doc, "_id", *entry._id);
  docwrite::append_text(doc, "event_type", audit_event_name(entry.event_type));
  if (entry.user_id) {
    docwrite::append_oid(doc, "user_id", *entry.user_id);
  } else {
    bson_append_null(doc, "user_id", -1);
  }
  append_text_or_null(doc, "email", entry.email);
  docwrite::append_text(doc, "ip_address", entry.ip_address);
  append_text_or_null(doc, "resource_type", entry.resource_type);
  append_text_or_null(doc, "resource_id", entry.resource_id);
  // Passed on unconverted: a BSON date counts milliseconds since the Unix epoch, so Instant must
  // too.
  bson_append_date_time(doc, "timestamp", -1, entry.timestamp);
  return out;
}

}  // namespace quellith
