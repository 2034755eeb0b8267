// The structured logger: the calling thread only filters, stamps and hands
// the raw event to the log writer (log_writer.h), whose one thread formats
// each line (time, colours) and writes them to standard output in batches.
// The filter is precomputed at install time and read without a lock. Plain
// lines for standard error go through a line writer of their own
// (line_writer.h), so that a stalled standard error never holds up the log.
#include "util/logging.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "util/line_writer.h"
#include "util/log_filter.h"
#include "util/log_writer.h"
#include "util/utf8.h"

namespace quellith::log {
namespace {

struct Installed {
  Installed(LogFilter f, int fd, bool colour) : filter(std::move(f)), writer(fd, colour) {}
  const LogFilter filter;
  LogWriter writer;
};

// Set once by install() and never freed: events may be written until the
// process ends.
std::atomic<Installed*> installed{nullptr};

// The variable's value when it is set and valid UTF-8.
const char* read_text_var(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && is_valid_utf8(value)) ? value : nullptr;
}

// Made on the first line printed and never freed, like the logger.
LineWriter& stderr_lines() {
  static LineWriter* const writer = new LineWriter(STDERR_FILENO);
  return *writer;
}

}  // namespace

void install() {
  if (installed.load(std::memory_order_acquire) != nullptr) return;

  const char* no_color = read_text_var("NO_COLOR");
  const bool colour = no_color == nullptr || *no_color == '\0';

  std::optional<LogFilter> filter;
  if (const char* spec = read_text_var("SPDLOG_LEVEL")) filter = LogFilter::parse(spec);

  auto state = std::make_unique<Installed>(filter.value_or(LogFilter::default_filter()), STDOUT_FILENO, colour);
  installed.store(state.release(), std::memory_order_release);
}

bool enabled(std::string_view target, Level level) {
  Installed* state = installed.load(std::memory_order_acquire);
  return state != nullptr && state->filter.enabled(target, level);
}

void write(Level level, std::string_view target, std::string_view span, std::string_view message) {
  Installed* state = installed.load(std::memory_order_acquire);
  if (state == nullptr || !state->filter.enabled(target, level)) return;
  state->writer.push(level, target, span, message);
}

void print(std::string_view line) { stderr_lines().push(line); }

void flush() {
  Installed* state = installed.load(std::memory_order_acquire);
  if (state != nullptr) state->writer.flush();
  stderr_lines().flush();
}

}  // namespace quellith::log
