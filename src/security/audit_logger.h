#pragma once
// AuditLogger: writes one AuditLog entry per security event into
// "audit_logs" through AuditLogRepository. Callers await and ignore failures.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "db/audit_log_repository.h"
#include "db/collection.h"
#include "models/audit_log.h"
#include "models/object_id.h"
#include "util/result.h"

namespace quellith {

class AuditLogger {
 public:
  explicit AuditLogger(db::Collection audit_logs) : repository_(std::move(audit_logs)) {}
  boost::asio::awaitable<Result<ObjectId>> log_event(AuditEventType event_type, std::optional<ObjectId> user_id,
                                                     std::optional<std::string> email, std::string ip_address,
                                                     std::optional<std::string> resource_type,
                                                     std::optional<std::string> resource_id) const;

 private:
  AuditLogRepository repository_;
};

}  // namespace quellith
