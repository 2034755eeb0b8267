#pragma once
// ASCII-only text helpers for protocol names (DNS names, option keys), where
// letter case carries no meaning and nothing beyond ASCII is folded.

#include <algorithm>
#include <string_view>

namespace quellith {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal but for the case of ASCII letters.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace quellith
