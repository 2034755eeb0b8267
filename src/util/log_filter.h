#pragma once
// LogFilter: which events the structured logger writes, by target and level.
// Read from SPDLOG_LEVEL in spdlog's syntax: a level alone and `name=level`
// pairs, separated by commas, e.g. "warn,quellith_backend::http=debug"; the
// levels are trace, debug, info, warn (warning), error (err), critical and
// off, in any letter case. A name applies to its own target and to every
// module path inside it ("a::b" covers "a::b::c", not "a::bc"); the longest
// matching name decides, and the bare level covers every other target (off
// when there is none). Empty items between commas are skipped; a text with no
// item, or with any item that is not a level or a `name=level` pair, does not
// parse.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/logging.h"

namespace quellith::log {

class LogFilter {
 public:
  // `quellith_backend` and everything inside it at debug and above; the rest
  // off.
  static LogFilter default_filter();
  static std::optional<LogFilter> parse(std::string_view text);

  bool enabled(std::string_view target, Level level) const;

 private:
  // Thresholds on spdlog's scale: trace 0 ... critical 5, off 6.
  struct Directive {
    std::string name;
    int threshold;
  };
  int threshold_for(std::string_view target) const;

  std::vector<Directive> directives_;  // longest name first
  int default_threshold_ = 6;
};

}  // namespace quellith::log
