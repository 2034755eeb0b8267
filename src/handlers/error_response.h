#pragma once
// The shared error answers: {"error":"..."} with a status, the 400
// validation-failure answer with its "details", and the log line a handler
// writes before answering 500 for an error an operation reported.

#include <string_view>

#include "http/message.h"
#include "validation/errors.h"

namespace quellith::handlers {

// `status` with the compact body {"error":"<message>"}, as application/json.
http::Response error_response(unsigned status, std::string_view message);

// 400 {"error":"validation failed","details":"<details text>"}.
http::Response validation_failure(const validation::ValidationErrors& errors);

// One ERROR event under `target` with the message "<context>: <error>".
void log_failure(std::string_view target, std::string_view context, std::string_view error,
                 std::string_view span = {});

}  // namespace quellith::handlers
