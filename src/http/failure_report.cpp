/*
 * Logs a captured exception as one error line, rethrowing it locally because an exception_ptr
 * cannot be inspected directly.
 */
#include "http/failure_report.h"

#include <string>

#include "util/logging.h"

namespace quellith::http {

void report_connection_failure(std::exception_ptr failure) {
  // Rethrowing a null exception_ptr is undefined behaviour.
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    log::error("quellith_backend::http", std::string("connection failed: ") + e.what());
  } catch (...) {
    log::error("quellith_backend::http", "connection failed: unknown failure");
  }
}

}  // namespace quellith::http
