#pragma once
// The structured logger: one formatted line per event on standard output,
//   2026-01-02T03:04:05.123456Z  INFO span{a=1}: target::path: message k=v
// coloured unless NO_COLOR is set to a non-empty value, filtered per target
// by SPDLOG_LEVEL (a level, or target=level pairs) or the default filter.
// The one piece of process-wide state: installed once at start-up.

#include <string_view>

namespace quellith::log {

enum class Level { trace, debug, info, warn, error };

// Targets of the service's own events.
inline constexpr std::string_view kRoot = "quellith_backend";

// Installs the process logger (reads NO_COLOR and SPDLOG_LEVEL once). Before it
// is installed, and in unit tests that never install it, events go nowhere.
void install();

// Whether an event of `level` under `target` passes the filter.
bool enabled(std::string_view target, Level level);

// Writes one event. `span` is the enclosing span text, as
// "request{method=GET uri=/ready version=HTTP/1.1}", or empty for none;
// `message` already carries the event's fields after the message text.
void write(Level level, std::string_view target, std::string_view span, std::string_view message);

// Prints `line` and a line feed on standard error as a plain line, not an
// event (start-up progress, the store's lines). Works before install(). The
// line is queued for a thread of its own (line_writer.h), so the caller never
// waits on standard error; lines keep the order in which they were printed.
void print(std::string_view line);

// Waits until every event written and every line printed before the call is
// out (for exits that skip the usual teardown).
void flush();

inline void debug(std::string_view target, std::string_view message, std::string_view span = {}) {
  write(Level::debug, target, span, message);
}
inline void info(std::string_view target, std::string_view message, std::string_view span = {}) {
  write(Level::info, target, span, message);
}
inline void error(std::string_view target, std::string_view message, std::string_view span = {}) {
  write(Level::error, target, span, message);
}

}  // namespace quellith::log
