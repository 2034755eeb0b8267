#pragma once
// The last catch of a connection's coroutines: whatever escaped them is
// logged as "connection failed: ...", and nothing leaves the context's thread.

#include <exception>

namespace quellith::http {

// Logs `failure` (if any) under the HTTP framework's target.
void report_connection_failure(std::exception_ptr failure);

}  // namespace quellith::http
