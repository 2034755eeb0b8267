#pragma once
// AuditLogRepository: writes audit entries into "audit_logs", one insert per
// entry; entries are never read back.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "db/collection.h"
#include "models/audit_log.h"
#include "models/object_id.h"
#include "util/result.h"

namespace quellith {

class AuditLogRepository {
 public:
  explicit AuditLogRepository(db::Collection audit_logs) : audit_logs_(std::move(audit_logs)) {}
  // Builds the entry (stamped with the current time) and inserts it; answers
  // its identifier or the client's message.
  boost::asio::awaitable<Result<ObjectId>> log(AuditEventType event_type, std::optional<ObjectId> user_id,
                                               std::optional<std::string> email, std::string ip_address,
                                               std::optional<std::string> resource_type,
                                               std::optional<std::string> resource_id) const;

 private:
  db::Collection audit_logs_;
};

}  // namespace quellith
