// The log line layout (see log_format.h).
#include "util/log_format.h"

#include <cstdint>
#include <ctime>

#include <fmt/format.h>

namespace quellith::log {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";

std::string_view level_text(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return " INFO";
    case Level::warn: return " WARN";
    case Level::error: return "ERROR";
  }
  return "?????";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::trace: return "\x1b[35m";
    case Level::debug: return "\x1b[34m";
    case Level::info: return "\x1b[32m";
    case Level::warn: return "\x1b[33m";
    case Level::error: return "\x1b[31m";
  }
  return kReset;
}

// The date and time to the second change once a second: formatted then and
// kept per thread; the microseconds are written digit by digit.
void append_time(std::string& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<microseconds>(time.time_since_epoch());
  auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  // Division of durations truncates toward zero, so a time before the epoch leaves a negative
  // remainder. One microsecond before 1970 gives 0 s and -1 us, which the branch below turns into
  // -1 s and 999999 us, printed as 23:59:59.999999.
  auto micros = since_epoch - duration_cast<microseconds>(seconds);
  if (micros.count() < 0) {  // before 1970: floor, not truncate
    seconds -= std::chrono::seconds(1);
    micros += std::chrono::seconds(1);
  }

  struct SecondCache {
    // A value no real time reaches, so the first call on each thread formats the text rather than
    // using the empty buffer.
    std::int64_t second = INT64_MIN;
    fmt::memory_buffer text;  // "2026-01-02T03:04:05"
  };
  thread_local SecondCache cache;
  if (cache.second != seconds.count()) {
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    cache.text.clear();
    fmt::format_to(std::back_inserter(cache.text), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900,
                   utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    cache.second = seconds.count();
  }
  out.append(cache.text.data(), cache.text.size());

  char fraction[8] = {'.', '0', '0', '0', '0', '0', '0', 'Z'};
  auto us = static_cast<unsigned>(micros.count());
  // Fills from the last digit back, so leading zeros stay in place: 1234 us becomes ".001234Z".
  // The array has no terminating zero, hence the append by size.
  for (int i = 6; i >= 1; --i, us /= 10) fraction[i] = static_cast<char>('0' + us % 10);
  out.append(fraction, sizeof fraction);
}

void append_span(std::string& out, std::string_view span, bool colour) {
  if (!colour) {
    out += span;
    out += ": ";
    return;
  }
  // The first opening and the last closing brace bound the fields, so braces inside a field's
  // value don't end them early. For "request{a=1}" these are 7 and 11: "request{" and "}" are
  // bold, and the 3 characters between them are plain. A span without such a pair is bold
  // throughout.
  const std::size_t open = span.find('{');
  const std::size_t close = span.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    out += kBold, out += span, out += kReset;
  } else {
    out += kBold, out += span.substr(0, open + 1), out += kReset;
    out += span.substr(open + 1, close - open - 1);
    out += kBold, out += span.substr(close), out += kReset;
  }
  out += kDim, out += ':', out += kReset, out += ' ';
}

}  // namespace

void append_line(std::string& out, Level level, std::chrono::system_clock::time_point time, std::string_view span,
                 std::string_view target, std::string_view message, bool colour) {
  if (colour) out += kDim;
  append_time(out, time);
  if (colour) out += kReset;
  out += ' ';

  if (colour) out += level_colour(level);
  out += level_text(level);
  if (colour) out += kReset;
  out += ' ';

  if (!span.empty()) append_span(out, span, colour);

  if (colour) out += kDim;
  out += target;
  out += ':';
  if (colour) out += kReset;
  out += ' ';
  // Goes out as it is, with no colour codes and no line feed; LogWriter::write_until() adds the
  // latter.
  out += message;
}

}  // namespace quellith::log
