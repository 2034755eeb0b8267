// The shared error answers and the failure log line.

#include "handlers/error_response.h"

#include <string>

#include "json/writer.h"
#include "util/logging.h"

namespace quellith::handlers {

// Builds compact JSON answers through json::Writer and joins context and cause into one log
// message. Each builder sizes its writer from the variable text plus a margin over the fixed
// characters, for instance 16 against the 12 of {"error":""}.
http::Response error_response(unsigned status, std::string_view message) {
  json::Writer w(message.size() + 16);
  w.begin_object();
  w.key("error");
  w.string(message);
  w.end_object();
  return http::json_response(status, w.take());
}

http::Response validation_failure(const validation::ValidationErrors& errors) {
  const std::string details = validation::render_details(errors);
  json::Writer w(details.size() + 48);
  w.begin_object();
  w.key("error");
  w.string("validation failed");
  w.key("details");
  w.string(details);
  w.end_object();
  return http::json_response(400, w.take());
}

void log_failure(std::string_view target, std::string_view context, std::string_view error,
                 std::string_view span) {
  std::string message;
  // Counts both texts and the two separator characters, so the three appends fit without
  // reallocating.
  message.reserve(context.size() + 2 + error.size());
  message += context;
  message += ": ";
  message += error;
  log::error(target, message, span);
}

}  // namespace quellith::handlers
