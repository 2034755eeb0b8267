// The services that start-up builds once, and the state handle on them.

#include "config/app_state.h"

#include <cstdint>
#include <utility>

namespace quellith {
namespace {

// Failed logins before an account locks, the first lock's minutes, and the
// longest lock's minutes.
constexpr std::uint32_t kMaxFailedLogins = 5;
constexpr std::uint32_t kLockoutMinutes = 15;
constexpr std::uint32_t kMaxLockoutMinutes = 1440;

}  // namespace

Services::Services(MongoDb store, Config configuration, std::size_t compute_threads)
    : db(std::move(store)),
      jwt_service(configuration.jwt.secret, configuration.jwt.access_token_expiry_minutes),
      config(std::move(configuration)),
      audit_logger(db.audit_logs_collection()),
      account_lockout(db.users_collection(), kMaxFailedLogins, kLockoutMinutes,
                      kMaxLockoutMinutes),
      compute(compute_threads) {}

AppState::AppState(MongoDb store, Config configuration, std::size_t compute_threads)
    : services_(std::make_shared<const Services>(std::move(store), std::move(configuration), compute_threads)) {}

}  // namespace quellith
