// Span and event texts of the request trace, and the two steps that log them.

#include "middleware/trace.h"

#include <fmt/format.h>

#include <iterator>
#include <string_view>

#include "util/logging.h"

namespace quellith::middleware {

namespace {

// Appended piece by piece: these texts are made twice per request, and a
// format string would be parsed each time.
void put(fmt::memory_buffer& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

template <class Integer>
void put_integer(fmt::memory_buffer& out, Integer value) {
  const fmt::format_int digits(value);
  out.append(digits.data(), digits.data() + digits.size());
}

}  // namespace

std::string_view request_span_text(fmt::memory_buffer& out, std::string_view method, std::string_view origin,
                                   std::string_view target, std::string_view version) {
  put(out, "request{method=");
  put(out, method);
  put(out, " uri=");
  put(out, origin);
  put(out, target);
  put(out, " version=");
  put(out, version);
  put(out, "}");
  return {out.data(), out.size()};
}

std::string_view finished_message(fmt::memory_buffer& out, std::int64_t latency_ms, unsigned status) {
  put(out, "finished processing request latency=");
  put_integer(out, latency_ms);
  put(out, " ms status=");
  put_integer(out, status);
  return {out.data(), out.size()};
}

std::string failed_message(unsigned status, std::int64_t latency_ms) {
  return fmt::format("response failed classification=Status code: {} {} latency={} ms", status,
                     http::reason_phrase(status), latency_ms);
}

std::optional<http::Response> RequestTrace::on_request(http::Request& request, State& state) const {
  // With even errors filtered out, the trace writes nothing for this request.
  if (!log::enabled(kTraceTarget, log::Level::error)) return std::nullopt;
  state.started = std::chrono::steady_clock::now();
  // A span filtered out is not entered: the request's other lines carry none.
  if (!log::enabled(kTraceTarget, log::Level::debug)) return std::nullopt;
  const std::string_view span =
      request_span_text(state.span_text, request.method, request.origin, request.target, request.version);
  request.span = span;
  log::debug(kTraceTarget, "started processing request", span);
  return std::nullopt;
}

void RequestTrace::on_response(http::Response& response, State& state) const {
  const bool debug = log::enabled(kTraceTarget, log::Level::debug);
  const bool failed = response.status >= 500 && response.status <= 599;
  if (!debug && !(failed && log::enabled(kTraceTarget, log::Level::error))) return;

  auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - state.started);
  if (debug) {
    // Formatted on the stack: the logger copies the text into its buffer.
    fmt::memory_buffer message;
    log::debug(kTraceTarget, finished_message(message, latency.count(), response.status), state.span());
  }
  if (failed) log::error(kTraceTarget, failed_message(response.status, latency.count()), state.span());
}

}  // namespace quellith::middleware
