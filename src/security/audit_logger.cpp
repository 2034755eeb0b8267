// AuditLogger: hands each event to its repository unchanged and answers what
// the repository answers.

#include "security/audit_logger.h"

namespace quellith {

namespace asio = boost::asio;

asio::awaitable<Result<ObjectId>> AuditLogger::log_event(AuditEventType event_type, std::optional<ObjectId> user_id,
                                                         std::optional<std::string> email, std::string ip_address,
                                                         std::optional<std::string> resource_type,
                                                         std::optional<std::string> resource_id) const {
  co_return co_await repository_.log(event_type, user_id, std::move(email), std::move(ip_address),
                                     std::move(resource_type), std::move(resource_id));
}

}  // namespace quellith
