// AuditLogRepository: one insert into "audit_logs" per event. The entry's
// identifier is generated here and written as its first key, since the
// insert's reply does not carry it.

#include "db/audit_log_repository.h"

#include "util/clock.h"

namespace quellith {

namespace asio = boost::asio;

asio::awaitable<Result<ObjectId>> AuditLogRepository::log(AuditEventType event_type, std::optional<ObjectId> user_id,
                                                          std::optional<std::string> email, std::string ip_address,
                                                          std::optional<std::string> resource_type,
                                                          std::optional<std::string> resource_id) const {
  AuditLog entry;
  entry.event_type = event_type;
  entry.user_id = user_id;
  entry.email = std::move(email);
  entry.ip_address = std::move(ip_address);
  entry.resource_type = std::move(resource_type);
  entry.resource_id = std::move(resource_id);
  entry.timestamp = now_millis();

  const ObjectId id = ObjectId::generate();
  entry._id = id;
  Result<void> inserted = co_await audit_logs_.insert_one(audit_log_to_document(entry));
  if (!inserted) co_return err(std::move(inserted).error());
  co_return id;
}

}  // namespace quellith
