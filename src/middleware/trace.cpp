// Span and event texts of the request trace, and the two steps that log them.

#include "middleware/trace.h"

#include <fmt/format.h>

#include "util/logging.h"

namespace quellith::middleware {

std::string request_span_text(std::string_view method, std::string_view uri, std::string_view version) {
  return fmt::format("request{{method={} uri={} version={}}}", method, uri, version);
}

std::string finished_message(std::int64_t latency_ms, unsigned status) {
  return fmt::format("finished processing request latency={} ms status={}", latency_ms, status);
}

std::string failed_message(unsigned status, std::int64_t latency_ms) {
  return fmt::format("response failed classification=Status code: {} {} latency={} ms", status,
                     http::reason_phrase(status), latency_ms);
}

RequestTrace::RequestTrace(http::Request& request) : started_(std::chrono::steady_clock::now()) {
  // A span filtered out is not entered: the request's other lines carry none.
  if (!log::enabled(kTraceTarget, log::Level::debug)) return;
  span_ = request_span_text(request.method, request.origin + request.target, request.version);
  request.span = span_;
  log::debug(kTraceTarget, "started processing request", span_);
}

void RequestTrace::finish(const http::Response& response) const {
  const bool debug = log::enabled(kTraceTarget, log::Level::debug);
  const bool failed = response.status >= 500 && response.status <= 599;
  if (!debug && !(failed && log::enabled(kTraceTarget, log::Level::error))) return;

  auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  if (debug) log::debug(kTraceTarget, finished_message(latency.count(), response.status), span_);
  if (failed) log::error(kTraceTarget, failed_message(response.status, latency.count()), span_);
}

}  // namespace quellith::middleware
