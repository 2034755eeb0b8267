#pragma once
// The request-trace layer. On the way in it opens the span "request" (its text
// goes into Request::span, so every log line written for the request names it)
// and logs "started processing request"; on the way out it logs "finished
// processing request" with the latency and status and, for 500-599, "response
// failed". Nothing is formatted when the trace target is filtered out.

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.h"

namespace quellith::middleware {

inline constexpr std::string_view kTraceTarget = "quellith_backend::http::trace";

// The texts of the span and events, as the logger writes them.
//   request{method=GET uri=/x?y version=HTTP/1.1}
// The URI is the origin (HTTP/2's scheme and authority, when both came; empty
// for HTTP/1.1) followed by the target.
// Written into `out`, which holds a usual span without allocating.
std::string_view request_span_text(fmt::memory_buffer& out, std::string_view method, std::string_view origin,
                                   std::string_view target, std::string_view version);
//   finished processing request latency=3 ms status=200
// Written into `out`, which holds a usual line without allocating.
std::string_view finished_message(fmt::memory_buffer& out, std::int64_t latency_ms, unsigned status);
//   response failed classification=Status code: 500 Internal Server Error latency=3 ms
std::string failed_message(unsigned status, std::int64_t latency_ms);

struct RequestTrace {
  struct State {
    std::chrono::steady_clock::time_point started;
    fmt::memory_buffer span_text{};  // empty when the span is filtered out

    std::string_view span() const { return {span_text.data(), span_text.size()}; }
  };

  // Opens the span on `request` and logs the start; the request passes on.
  std::optional<http::Response> on_request(http::Request& request, State& state) const;

  // Logs the finish, and the failure of a 5xx.
  void on_response(http::Response& response, State& state) const;
};

}  // namespace quellith::middleware
