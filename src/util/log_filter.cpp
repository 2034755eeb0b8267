// LogFilter: parsing SPDLOG_LEVEL and matching targets against its names.
#include "util/log_filter.h"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <array>

namespace quellith::log {
namespace {

constexpr int kOff = 6;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

using boost::beast::iequals;

std::optional<int> parse_level(std::string_view text) {
  struct Name {
    std::string_view text;
    int threshold;
  };
  static constexpr std::array<Name, 9> kNames{{{"trace", 0},
                                              {"debug", 1},
                                              {"info", 2},
                                              {"warn", 3},
                                              {"warning", 3},
                                              {"error", 4},
                                              {"err", 4},
                                              {"critical", 5},
                                              {"off", kOff}}};
  for (const Name& name : kNames) {
    if (iequals(text, name.text)) return name.threshold;
  }
  return std::nullopt;
}

// Comparable with the thresholds only while the enumerators of Level keep their order from trace 0
// to error 4. No event reaches 5, so a threshold of "critical" silences a target just as "off"
// does.
int level_value(Level level) { return static_cast<int>(level); }

// Whether `name` is `target` or a module path that contains it.
bool covers(std::string_view name, std::string_view target) {
  if (!target.starts_with(name)) return false;
  return target.size() == name.size() || target.substr(name.size()).starts_with("::");
}

}  // namespace

LogFilter LogFilter::default_filter() {
  LogFilter filter;
  filter.directives_.push_back({std::string(kRoot), level_value(Level::debug)});
  return filter;
}

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  bool any = false;
  std::optional<int> bare;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a comma, `comma` is npos and the slice is the whole rest, so the last item takes the
    // same path as the others before the loop ends.
    const std::string_view item = trim(text.substr(0, comma));
    if (!item.empty()) {
      // The first equals sign splits the item. In "a=b=info" the level text is therefore "b=info",
      // which is no level, and the whole text is refused.
      const std::size_t equals = item.find('=');
      if (equals == std::string_view::npos) {
        const auto level = parse_level(item);
        if (!level) return std::nullopt;
        // The last bare level wins: "info,warn" leaves 3.
        bare = level;
      } else {
        const std::string_view name = trim(item.substr(0, equals));
        const auto level = parse_level(trim(item.substr(equals + 1)));
        if (name.empty() || !level) return std::nullopt;
        // A later pair for the same name replaces the earlier one.
        auto same = std::find_if(filter.directives_.begin(), filter.directives_.end(),
                                 [&](const Directive& d) { return d.name == name; });
        if (same != filter.directives_.end()) {
          same->threshold = *level;
        } else {
          filter.directives_.push_back({std::string(name), *level});
        }
      }
      any = true;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Text such as " , " holds no item and answers nullopt, upon which install() falls back to the
  // default filter.
  if (!any) return std::nullopt;
  if (bare) filter.default_threshold_ = *bare;
  // threshold_for() stops at the first name that covers the target, so longer names must come
  // first. With "a=error,a::b=debug" the order becomes a::b, a: target "a::b::c" gets 1 and "a::x"
  // gets 4. Two different names of equal length can't both cover one target, so their relative
  // order has no effect on the result.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.name.size() > b.name.size(); });
  return filter;
}

int LogFilter::threshold_for(std::string_view target) const {
  for (const Directive& directive : directives_) {
    if (covers(directive.name, target)) return directive.threshold;
  }
  return default_threshold_;
}

bool LogFilter::enabled(std::string_view target, Level level) const {
  const int threshold = threshold_for(target);
  // A threshold is the lowest level let through: at 3, warn (3) and error (4) pass while info (2)
  // does not.
  return threshold != kOff && level_value(level) >= threshold;
}

}  // namespace quellith::log
