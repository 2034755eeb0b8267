#pragma once
// An AppState for handler tests that never reach the store: its handles point
// at no client pool, so any store call would fail loudly.

#include <optional>

#include "config/app_state.h"

namespace quellith::test {

inline AppState offline_state() {
  return AppState{
      MongoDb(db::Database(nullptr, "test"), db::Collection(nullptr, "test", "users"),
              db::Collection(nullptr, "test", "shares")),
      JwtService("test-secret", 60),
      Config{},
      std::nullopt,
      std::nullopt,
      nullptr,
      std::make_shared<KeyedLock>(),
  };
}

}  // namespace quellith::test
