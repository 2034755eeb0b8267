// Per-thread cache of the formatted "date" header value.

#include "http/http_date.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace quellith::http {

namespace {

struct DateCache {
  // No present-day clock reading equals -1, so the first call on a thread formats the text.
  std::time_t second = -1;
  char text[32] = {};
  int length = 0;
};

// Indexed by `tm_wday` (0 is Sunday) and `tm_mon` (0 is January); fixed English names keep the
// locale out of the header.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string_view http_date_now() {
  thread_local DateCache cache;
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (now != cache.second) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    // A four-digit year gives 29 characters, which fit the 32 bytes with their terminator.
    cache.length = std::snprintf(cache.text, sizeof cache.text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                                 kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                                 tm.tm_hour, tm.tm_min, tm.tm_sec);
    cache.second = now;
  }
  return {cache.text, static_cast<std::size_t>(cache.length)};
}

}  // namespace quellith::http
