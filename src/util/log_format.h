#pragma once
// The layout of one log line:
//   2026-01-02T03:04:05.123456Z  INFO request{method=GET}: quellith_backend: message
// time in UTC to the microsecond, the level right-aligned to five, the span
// and ": " when there is one, the target and ": ", the message. With colour:
// the time and the target dim, the level in its colour, the span name bold.

#include <chrono>
#include <string>
#include <string_view>

#include "util/logging.h"

namespace quellith::log {

// Appends the line, without its line feed, to `out`.
void append_line(std::string& out, Level level, std::chrono::system_clock::time_point time, std::string_view span,
                 std::string_view target, std::string_view message, bool colour);

inline std::string format_line(Level level, std::chrono::system_clock::time_point time, std::string_view span,
                               std::string_view target, std::string_view message, bool colour) {
  std::string out;
  append_line(out, level, time, span, target, message, colour);
  return out;
}

}  // namespace quellith::log
