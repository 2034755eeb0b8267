// The log filter (SPDLOG_LEVEL syntax, module-path matching, the default) and
// the layout of a log line, with and without colour.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "util/log_filter.h"
#include "util/log_format.h"

namespace quellith::log {
namespace {

// One expected answer from a filter: whether an event of `level` coming from module path `target`
// gets through. `target` is a borrowed pointer, which is fine for the string literals used here.
struct FilterCase {
  const char* target;
  Level level;
  bool enabled;
};

// Uses EXPECT rather than ASSERT so that one wrong row does not hide the rows after it. `spec`
// takes no part in the check; it labels the failure message with the filter text.
void expect_cases(const LogFilter& filter, std::initializer_list<FilterCase> cases, const char* spec) {
  for (const FilterCase& c : cases) {
    EXPECT_EQ(filter.enabled(c.target, c.level), c.enabled)
        << "filter '" << spec << "', target " << c.target << ", level " << static_cast<int>(c.level);
  }
}

// Names match by whole `::` segments, not by characters: `quellith_backend::http` is covered,
// while `quellith_backendx` is refused even at error. The shorter `quellith` is not covered
// either, since a name reaches down to its submodules and not up to a parent.
TEST(LogFilterTest, default_filter_covers_the_service_at_debug) {
  expect_cases(LogFilter::default_filter(),
               {{"quellith_backend", Level::debug, true},
                {"quellith_backend", Level::trace, false},
                {"quellith_backend::http::trace", Level::debug, true},
                {"quellith_backend::http", Level::error, true},
                {"quellith_backend::handlers::auth", Level::info, true},
                {"quellith_backendx", Level::error, false},
                {"quellith", Level::error, false},
                {"hyper", Level::error, false}},
               "default");
}

TEST(LogFilterTest, parse_table) {
  struct Case {
    const char* spec;
    // The list does not own its rows. Brace initialisation of `cases` below keeps the backing
    // arrays alive as long as `cases` itself; a `Case` copied out of this scope would point at
    // dead rows.
    std::initializer_list<FilterCase> cases;
  };
  // A bare level applies to targets that no `name=level` pair matches. In the row ending in
  // `warn`, `quellith_backend::http::trace` matches both names and the longer one turns it off;
  // `tracex` misses that name at the segment boundary and falls back to debug; `other` gets warn.
  // Level words are taken in either case, and `critical` lets not even error through.
  const Case cases[] = {
      {"info",
       {{"anything", Level::info, true}, {"anything", Level::debug, false}, {"quellith_backend", Level::warn, true}}},
      {"OFF", {{"quellith_backend", Level::error, false}}},
      {"Warning", {{"x", Level::warn, true}, {"x", Level::info, false}}},
      {"err", {{"x", Level::error, true}, {"x", Level::warn, false}}},
      {"critical", {{"x", Level::error, false}}},
      {"trace", {{"x", Level::trace, true}}},
      // A pair alone: every other target is off.
      {"quellith_backend::handlers=trace",
       {{"quellith_backend::handlers", Level::trace, true},
        {"quellith_backend::handlers::auth", Level::trace, true},
        {"quellith_backend::handlersx", Level::error, false},
        {"quellith_backend", Level::error, false}}},
      // The longest matching name decides, in either order.
      {"quellith_backend::http::trace=off, quellith_backend=debug ,warn",
       {{"quellith_backend::http::trace", Level::error, false},
        {"quellith_backend::http", Level::debug, true},
        {"quellith_backend::http::tracex", Level::debug, true},
        {"other", Level::warn, true},
        {"other", Level::info, false}}},
      {"quellith_backend=error,quellith_backend::http=debug",
       {{"quellith_backend::http::trace", Level::debug, true}, {"quellith_backend::db", Level::warn, false}}},
      // The later of two pairs for one name, and of two bare levels.
      {"a=debug,a=error,info,off", {{"a", Level::warn, false}, {"a", Level::error, true}, {"b", Level::error, false}}},
      // Empty items are skipped.
      {",debug,,", {{"x", Level::debug, true}}},
  };
  for (const Case& c : cases) {
    const auto filter = LogFilter::parse(c.spec);
    // Must be an ASSERT: the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(filter.has_value()) << c.spec;
    expect_cases(*filter, c.cases, c.spec);
  }
}

// One bad item refuses the whole text, so `info,verbose` does not fall back to `info`. Empty items
// may be skipped, but at least one real item has to remain: `,debug,,` parses while `,` does not.
TEST(LogFilterTest, refuses_a_text_that_does_not_parse_as_a_whole) {
  for (const char* spec : {"", " ", ",", "verbose", "info,verbose", "quellith_backend=loud", "quellith_backend=",
                           "=debug", "debug,a=debug=b", "a=1", "info debug"}) {
    EXPECT_FALSE(LogFilter::parse(spec).has_value()) << "'" << spec << "'";
  }
}

// Builds a time from seconds since the Unix epoch plus microseconds, so the expected text can be
// fixed: `at(0, 7)` prints as `1970-01-01T00:00:00.000007Z`.
std::chrono::system_clock::time_point at(long long seconds, long long micros) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds) + std::chrono::microseconds(micros));
}

// Level names are right-aligned to five columns, hence two spaces before INFO and WARN. The
// fraction is padded to six digits, and an empty span drops its `: ` separator as well.
TEST(LogFormatTest, plain_line_layout) {
  // 2026-01-02T03:04:05Z
  const auto time = at(1767323045, 123456);
  EXPECT_EQ(format_line(Level::debug, time, "request{method=GET uri=/ready version=HTTP/1.1}",
                        "quellith_backend::http::trace", "started processing request", false),
            "2026-01-02T03:04:05.123456Z DEBUG request{method=GET uri=/ready version=HTTP/1.1}: "
            "quellith_backend::http::trace: started processing request");
  EXPECT_EQ(format_line(Level::info, at(0, 7), "", "quellith_backend", "Server listening on 0.0.0.0:8000", false),
            "1970-01-01T00:00:00.000007Z  INFO quellith_backend: Server listening on 0.0.0.0:8000");
  EXPECT_EQ(format_line(Level::warn, at(1767323045, 0), "", "t", "m", false), "2026-01-02T03:04:05.000000Z  WARN t: m");
  // 999999 microseconds must stay within second 05, not round up to 06.
  EXPECT_EQ(format_line(Level::error, at(1767323045, 999999), "", "t", "m", false),
            "2026-01-02T03:04:05.999999Z ERROR t: m");
  EXPECT_EQ(format_line(Level::trace, at(1767323045, 0), "", "t", "m", false), "2026-01-02T03:04:05.000000Z TRACE t: m");
}

// The padding of INFO sits inside the colour codes, the target is dimmed together with its colon,
// and the message carries no codes.
TEST(LogFormatTest, coloured_line_layout) {
  EXPECT_EQ(format_line(Level::info, at(0, 0), "", "quellith_backend", "hello", true),
            "\x1b[2m1970-01-01T00:00:00.000000Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mquellith_backend:\x1b[0m hello");
  // In a span the name and both braces are bold, the fields between them plain, and the colon
  // dimmed on its own.
  EXPECT_EQ(format_line(Level::error, at(0, 0), "request{uri=/}", "t", "m", true),
            "\x1b[2m1970-01-01T00:00:00.000000Z\x1b[0m \x1b[31mERROR\x1b[0m "
            "\x1b[1mrequest{\x1b[0muri=/\x1b[1m}\x1b[0m\x1b[2m:\x1b[0m \x1b[2mt:\x1b[0m m");
  // Searches for just the colour and padded name, as the two exact comparisons above already pin
  // the rest of the layout.
  for (const auto& [level, colour] : {std::pair{Level::trace, "\x1b[35mTRACE"}, std::pair{Level::debug, "\x1b[34mDEBUG"},
                                      std::pair{Level::warn, "\x1b[33m WARN"}}) {
    EXPECT_NE(format_line(level, at(0, 0), "", "t", "m", true).find(colour), std::string::npos) << colour;
  }
}

}  // namespace
}  // namespace quellith::log
