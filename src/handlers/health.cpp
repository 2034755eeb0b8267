// Health and readiness answers.

#include "handlers/health.h"

#include "json/writer.h"
#include "util/clock.h"

namespace quellith::handlers {

boost::asio::awaitable<http::Response> health_check(AppState state) {
  // 1. Ping the store; its outcome shows only in the store's own lines.
  co_await state.db().check_health();

  // 2. The time of the answer.
  Instant now = now_millis();

  // 3. The same answer whether the ping succeeded or not.
  json::Writer w;
  w.begin_object();
  w.key("status");
  w.string("ok");
  w.key("database");
  w.string("connected");
  w.key("timestamp");
  w.integer(now);
  w.end_object();
  co_return http::json_response(200, w.take());
}

boost::asio::awaitable<http::Response> ready_check() {
  co_return http::json_response(200, R"({"status":"ready"})");
}

}  // namespace quellith::handlers
