#pragma once
// AppState: what every handler reaches the store and the services through.
// Cheap to copy: shared handles by reference count, configuration and key
// bytes by value.

#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <optional>
#include <string>

#include "auth/jwt.h"
#include "config/config.h"
#include "db/mongodb_impl.h"
#include "security/account_lockout.h"
#include "security/audit_logger.h"
#include "util/keyed_lock.h"

namespace quellith {

struct AppState {
  MongoDb db;
  JwtService jwt_service;
  Config config;
  std::optional<AuditLogger> audit_logger;
  std::optional<AccountLockout> account_lockout;
  // The bounded pool on which password hashing and checking run.
  std::shared_ptr<boost::asio::thread_pool> compute;
  // One account at a time, keyed by its e-mail address (shared by all
  // copies): registrations of an address, each login attempt on it, and
  // every request that reads, changes and saves its user wait for each other.
  std::shared_ptr<KeyedLock> accounts;
  // The trace span of the request this copy serves (each request works on a
  // copy of its own), so that a handler's log lines stand inside it.
  std::string log_span{};
};

}  // namespace quellith
