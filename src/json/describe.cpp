// Renderings of found values for fault messages.

#include "json/describe.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "util/unicode_tables.h"
#include "util/utf8.h"

namespace quellith::json {

// Turns a string or a double into the text a message quotes. Strings are walked one code point at
// a time and rebuilt with escapes. Both float renderers first let special_float answer for zero,
// infinities and NaN, then take digits and a decimal exponent from shortest_digits and differ just
// in where they put the point. That order matters, because shortest_digits needs a finite,
// non-zero value.
std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  out.reserve(text.size() + 10);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::uint32_t cp = utf8_decode(text, pos);
    switch (cp) {
      case 0: out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    // ASCII is decided by range alone; the Unicode tables are asked about code points from 0x80
    // up. A combining mark is escaped because it would otherwise attach to the character before
    // it.
    const bool escape = cp < 0x80 ? (cp < 0x20 || cp == 0x7F)
                                  : (unicode::is_grapheme_extend(cp) || !unicode::is_printable(cp));
    if (escape) {
      char buf[16];
      const int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out.append(buf, static_cast<std::size_t>(n));
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

namespace {

// The shortest digits that read back as |value| (finite, not zero), and the
// decimal exponent `kk` with 10^(kk-1) <= |value| < 10^kk.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int kk = 0;
};

// Scientific form without a precision gives the fewest digits that round-trip, and the parts are
// cut out of that: 1000 prints as 1e+03, so digits is "1" and kk is 4; 1.5 gives "15" and 1.
ShortestDigits shortest_digits(double value) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  ShortestDigits out;
  if (sci.front() == '-') {
    out.negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  int exp10 = 0;
  // from_chars takes a minus sign but not a plus, so a plus is stepped over.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  out.kk = exp10 + 1;
  return out;
}

// Zero, infinities and NaN, which have no digits.
std::optional<std::string> special_float(double value) {
  // Negative zero compares equal to 0, so the sign bit has to tell them apart.
  if (value == 0) return std::string(std::signbit(value) ? "-0.0" : "0.0");
  if (std::isnan(value)) return std::string("NaN");
  if (std::isinf(value)) return std::string(value < 0 ? "-inf" : "inf");
  return std::nullopt;
}

}  // namespace

std::string format_float(double value) {
  if (auto special = special_float(value)) return *special;

  // The placement rules of the common shortest float printers.
  const ShortestDigits d = shortest_digits(value);
  const std::string& digits = d.digits;
  const int length = static_cast<int>(digits.size());
  const int kk = d.kk;
  const int k = kk - length;
  std::string out = d.negative ? "-" : "";

  // 1000 has one digit and kk 4, so k is 3 and three zeros are appended. 1e16 has kk 17 and goes
  // to the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00001234 has kk -4 and gets four zeros after the point; one decimal place smaller, kk is
    // -5 and the exponent form is used.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string format_float_positional(double value) {
  if (auto special = special_float(value)) return *special;

  const ShortestDigits d = shortest_digits(value);
  const std::string& digits = d.digits;
  const int length = static_cast<int>(digits.size());
  const int kk = d.kk;
  std::string out = d.negative ? "-" : "";

  // With no upper limit on kk, 1e20 (kk 21, one digit) is written with twenty zeros.
  if (kk >= length) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  }
  return out;
}

}  // namespace quellith::json
