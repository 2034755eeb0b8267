#pragma once
// AppState: what every handler reaches the store and the services through.
// Start-up builds the services once; a state is a shared handle on them plus
// the trace span of the request it serves, so a copy costs one reference
// count and the span text.

#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <memory>
#include <string>

#include "auth/jwt.h"
#include "config/config.h"
#include "db/mongodb_impl.h"
#include "security/account_lockout.h"
#include "security/audit_logger.h"
#include "util/keyed_lock.h"

namespace quellith {

// The services of the process, built once and never replaced. The compute
// pool and the account lock are safe to use from many requests at once.
struct Services {
  // The token service from `config`'s token part, the audit logger over
  // "audit_logs", the lockout over "users", and `compute_threads` threads.
  Services(MongoDb store, Config configuration, std::size_t compute_threads);
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  MongoDb db;
  JwtService jwt_service;
  Config config;
  AuditLogger audit_logger;
  AccountLockout account_lockout;
  // The bounded pool on which password hashing and checking run.
  mutable boost::asio::thread_pool compute;
  // One account at a time, keyed by its e-mail address: registrations of an
  // address, each login attempt on it, and every request that reads, changes
  // and saves its user wait for each other.
  mutable KeyedLock accounts;
};

class AppState {
 public:
  // Builds the services (see Services); the state serves no request yet.
  AppState(MongoDb store, Config configuration, std::size_t compute_threads);

  // The same services, for the request whose trace span is `log_span`, so
  // that a handler's log lines stand inside it.
  AppState for_request(std::string log_span) const { return AppState(services_, std::move(log_span)); }

  const MongoDb& db() const { return services_->db; }
  const JwtService& jwt_service() const { return services_->jwt_service; }
  const Config& config() const { return services_->config; }
  const AuditLogger& audit_logger() const { return services_->audit_logger; }
  const AccountLockout& account_lockout() const { return services_->account_lockout; }
  boost::asio::thread_pool& compute() const { return services_->compute; }
  KeyedLock& accounts() const { return services_->accounts; }
  const std::string& log_span() const { return log_span_; }

 private:
  AppState(std::shared_ptr<const Services> services, std::string log_span)
      : services_(std::move(services)), log_span_(std::move(log_span)) {}

  std::shared_ptr<const Services> services_;
  std::string log_span_;
};

}  // namespace quellith
