// The request trace's span and event texts.

#include "middleware/trace.h"

#include <gtest/gtest.h>

namespace quellith::middleware {
namespace {

// Calls the trace formatters with fixed inputs and compares whole strings, so a changed space,
// field order or unit fails. The origin goes straight before the target in the uri, and an empty
// origin leaves the target and its query alone.
TEST(Trace, span_names_method_uri_with_query_and_version) {
  struct Case {
    const char* method;
    const char* origin;
    const char* target;
    const char* version;
    const char* span;
  };
  for (const Case& c : {
           Case{"GET", "", "/x?y=1&z", "HTTP/1.1", "request{method=GET uri=/x?y=1&z version=HTTP/1.1}"},
           Case{"DELETE", "", "/api/sessions/all", "HTTP/2.0",
                "request{method=DELETE uri=/api/sessions/all version=HTTP/2.0}"},
           Case{"GET", "http://127.0.0.1:8000", "/ready?a=1", "HTTP/2.0",
                "request{method=GET uri=http://127.0.0.1:8000/ready?a=1 version=HTTP/2.0}"},
       }) {
    fmt::memory_buffer out;
    EXPECT_EQ(request_span_text(out, c.method, c.origin, c.target, c.version), c.span);
  }
}

TEST(Trace, events_carry_latency_in_ms_and_status) {
  fmt::memory_buffer line;
  EXPECT_EQ(finished_message(line, 0, 404), "finished processing request latency=0 ms status=404");
  // The argument orders differ: finished_message takes latency then status, while failed_message
  // takes status then latency, so 12 is the latency here.
  EXPECT_EQ(failed_message(500, 12),
            "response failed classification=Status code: 500 Internal Server Error latency=12 ms");
  EXPECT_EQ(failed_message(503, 1),
            "response failed classification=Status code: 503 Service Unavailable latency=1 ms");
}

}  // namespace
}  // namespace quellith::middleware
