#pragma once
// AuditLog: one security event in "audit_logs" (written, never read back).

#include <optional>
#include <string>
#include <string_view>

#include "models/object_id.h"
#include "util/bson_doc.h"
#include "util/clock.h"

namespace quellith {

enum class AuditEventType {
  login_success = 0,
  login_failed,
  logout,
  password_recovery,
  password_changed,
  account_created,
  account_deleted,
  data_accessed,
  data_modified,
  data_shared,
  session_created,
  session_revoked,
};

std::string_view audit_event_name(AuditEventType type);

struct AuditLog {
  std::optional<ObjectId> _id;
  AuditEventType event_type = AuditEventType::login_success;
  std::optional<ObjectId> user_id;
  std::optional<std::string> email;
  std::string ip_address;
  std::optional<std::string> resource_type;
  std::optional<std::string> resource_id;
  Instant timestamp = 0;
};

// Keys in field order; `_id` left out when absent, other absent optionals null.
BsonDoc audit_log_to_document(const AuditLog& entry);

}  // namespace quellith
