#pragma once
// An AppState for handler tests that never reach the store, built as start-up
// builds it: its store handles point at no client pool, so any store call
// would fail loudly.

#include "config/app_state.h"

namespace quellith::test {

inline AppState offline_state() {
  Config config;
  config.jwt = JwtConfig{"test-secret", 60};
  return AppState(MongoDb(db::Database(nullptr, "test"), db::Collection(nullptr, "test", "users"),
                          db::Collection(nullptr, "test", "shares")),
                  std::move(config), 1);
}

}  // namespace quellith::test
