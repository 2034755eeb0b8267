// Binary-search look-ups over the generated Unicode tables.

#include <algorithm>

#include "util/unicode_tables.h"

namespace quellith::unicode {
namespace {

// Answers questions about one code point by binary search: the four predicates share this range
// search, while simple_lower searches a table of single mappings. The tables must be sorted by
// code point, and the ranges must not overlap.
bool in_ranges(const CodeRange* table, std::size_t size, std::uint32_t cp) {
  const CodeRange* end = table + size;
  const CodeRange* it =
      std::upper_bound(table, end, cp, [](std::uint32_t value, const CodeRange& r) { return value < r.first; });
  // The search gives the first range that starts after cp, so only the range before it can hold
  // cp.
  if (it == table) return false;
  --it;
  return cp >= it->first && cp <= it->last;
}

}  // namespace

std::uint32_t simple_lower(std::uint32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  const CaseMapping* end = kLowerCase + kLowerCase_size;
  const CaseMapping* it =
      std::lower_bound(kLowerCase, end, cp, [](const CaseMapping& m, std::uint32_t value) { return m.from < value; });
  // A code point without an entry is its own lower case.
  return (it != end && it->from == cp) ? it->to : cp;
}

bool is_cased(std::uint32_t cp) { return in_ranges(kCased, kCased_size, cp); }
bool is_case_ignorable(std::uint32_t cp) { return in_ranges(kCaseIgnorable, kCaseIgnorable_size, cp); }
bool is_printable(std::uint32_t cp) { return !in_ranges(kNotPrintable, kNotPrintable_size, cp); }
bool is_grapheme_extend(std::uint32_t cp) { return in_ranges(kGraphemeExtend, kGraphemeExtend_size, cp); }

}  // namespace quellith::unicode
