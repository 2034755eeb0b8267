// Numbers: integers are kept exact while they fit 64 bits; longer integers,
// fractions and exponents become doubles (significand times a power of ten,
// the way the common strict deserializers compute them), and a double that
// overflows is "number out of range". Also the "found" wording of values that
// stand where another kind was expected.

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "json/describe.h"
#include "json/parser.h"

namespace quellith::json::detail {
namespace {

// Reads a number in one pass into a 64-bit significand and a power of ten, and makes a double of
// them when the text has a fraction, an exponent or too many digits. The typed readers call
// read_number, which consumes a minus sign and hands over to parse_integer; from there control
// moves on to the fraction and exponent steps and ends in parse_number or f64_from_parts. The
// typed readers then check the kind and range of the result. The ignore functions walk the same
// grammar without computing a value. All of them advance the parser's shared position, so each
// step relies on exactly what the one before has consumed.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Tells whether a * 10 + digit would exceed the maximum, without doing the multiplication that
// could wrap. The maximum ends in 5, so after 1844674407370955161 a digit 5 still fits and a 6
// does not.
bool overflows_u64(std::uint64_t a, unsigned digit) {
  return a >= kU64Max / 10 && (a > kU64Max / 10 || digit > kU64Max % 10);
}

// The same test for exponents: after 214748364 a digit 7 fits and an 8 does not. `a` must not be
// negative.
bool overflows_i32(std::int32_t a, int digit) {
  constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
  return a >= max / 10 && (a > max / 10 || digit > max % 10);
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// 1e0 to 1e308, each correctly rounded.
const std::array<double, 309>& powers_of_ten() {
  // Built on the first call and shared afterwards. The texts hold no decimal point, so the
  // locale's choice of one cannot affect strtod.
  static const std::array<double, 309> table = [] {
    std::array<double, 309> t{};
    char buf[16];
    for (int i = 0; i < 309; ++i) {
      std::snprintf(buf, sizeof buf, "1e%d", i);
      t[static_cast<std::size_t>(i)] = std::strtod(buf, nullptr);
    }
    return t;
  }();
  return table;
}

// Clamps instead of wrapping, so an extreme exponent stays extreme with its sign: -3 - 2147483647
// becomes -2147483648.
std::int32_t saturating(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace

// Reports the value at the current position as the wrong kind and returns false on every path.
// Scalars are consumed first, so the message can quote them and the position falls on their last
// byte; if the scalar itself is malformed, its syntax fault is reported instead. Lists and maps
// are named without being read.
bool Parser::invalid_type(std::string_view expected) {
  const int c = peek_or_null();
  switch (c) {
    case 'n':
      eat();
      return parse_ident("ull") && invalid_type_found("null", expected);
    case 't':
      eat();
      return parse_ident("rue") && invalid_type_found("boolean `true`", expected);
    case 'f':
      eat();
      return parse_ident("alse") && invalid_type_found("boolean `false`", expected);
    case '"': {
      eat();
      scratch_.clear();
      if (!parse_string(scratch_)) return false;
      return invalid_type_found(describe_string(scratch_), expected);
    }
    case '[':
      return invalid_type_found("sequence", expected);
    case '{':
      return invalid_type_found("map", expected);
    default:
      break;
  }
  if (c == '-' || is_digit(c)) {
    // Just the sign is consumed here; parse_integer expects to read the first digit itself.
    if (c == '-') eat();
    Number n;
    if (!parse_integer(c != '-', n)) return false;
    switch (n.kind) {
      case Number::Kind::u64: return invalid_type_found("integer `" + std::to_string(n.u) + "`", expected);
      case Number::Kind::i64: return invalid_type_found("integer `" + std::to_string(n.i) + "`", expected);
      case Number::Kind::f64: return invalid_type_found("floating point `" + format_float(n.f) + "`", expected);
    }
  }
  return syntax_peek("expected value");
}

// Accepts any number and leaves range checks to the caller. `expected` is used just for the
// message when something other than a number is found.
bool Parser::read_number(Number& out, std::string_view expected) {
  const int c = skip_blanks();
  if (c < 0) return syntax_peek("EOF while parsing a value");
  if (c == '-') {
    eat();
    return parse_integer(false, out);
  }
  if (is_digit(c)) return parse_integer(true, out);
  return invalid_type(expected);
}

// A negative integer is the right type with a bad value, while a double is the wrong type. So -1
// gives "invalid value", but 1.0, -0 and integers beyond 64 bits, which arrive as doubles, give
// "invalid type".
bool Parser::read_u64(std::uint64_t& out) {
  Number n;
  if (!read_number(n, "u64")) return false;
  switch (n.kind) {
    case Number::Kind::u64:
      out = n.u;
      return true;
    case Number::Kind::i64:
      return fail_here(Error::Kind::data, "invalid value: integer `" + std::to_string(n.i) + "`, expected u64");
    case Number::Kind::f64:
      break;
  }
  return invalid_type_found("floating point `" + format_float(n.f) + "`", "u64");
}

bool Parser::read_i64(std::int64_t& out) {
  Number n;
  if (!read_number(n, "i64")) return false;
  switch (n.kind) {
    case Number::Kind::u64:
      // Compared as unsigned before the cast, since a larger value would turn negative in int64.
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail_here(Error::Kind::data, "invalid value: integer `" + std::to_string(n.u) + "`, expected i64");
      }
      out = static_cast<std::int64_t>(n.u);
      return true;
    case Number::Kind::i64:
      out = n.i;
      return true;
    case Number::Kind::f64:
      break;
  }
  return invalid_type_found("floating point `" + format_float(n.f) + "`", "i64");
}

bool Parser::read_i32(std::int32_t& out) {
  Number n;
  if (!read_number(n, "i32")) return false;
  constexpr std::int64_t min = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t max = std::numeric_limits<std::int32_t>::max();
  switch (n.kind) {
    case Number::Kind::u64:
      // The range check comes before the narrowing cast, which would otherwise drop the high bits
      // unnoticed.
      if (n.u > static_cast<std::uint64_t>(max)) {
        return fail_here(Error::Kind::data, "invalid value: integer `" + std::to_string(n.u) + "`, expected i32");
      }
      out = static_cast<std::int32_t>(n.u);
      return true;
    case Number::Kind::i64:
      if (n.i < min || n.i > max) {
        return fail_here(Error::Kind::data, "invalid value: integer `" + std::to_string(n.i) + "`, expected i32");
      }
      out = static_cast<std::int32_t>(n.i);
      return true;
    case Number::Kind::f64:
      break;
  }
  return invalid_type_found("floating point `" + format_float(n.f) + "`", "i32");
}

// ---- parsing ----------------------------------------------------------------

bool Parser::parse_integer(bool positive, Number& out) {
  // The sign, if there was one, is already consumed. The first digit is read rather than peeked
  // at, so a fault here is placed on the offending byte.
  const int c = next_char();
  if (c < 0) return syntax_here("EOF while parsing a value");
  if (c == '0') {
    // Only one leading zero.
    if (is_digit(peek_or_null())) return syntax_peek("invalid number");
    return parse_number(positive, 0, out);
  }
  if (c < '1' || c > '9') return syntax_here("invalid number");
  std::uint64_t significand = static_cast<std::uint64_t>(c - '0');
  for (;;) {
    const int d = peek_or_null();
    if (!is_digit(d)) return parse_number(positive, significand, out);
    const unsigned digit = static_cast<unsigned>(d - '0');
    // The digit that does not fit is left unread, so that parse_long_integer counts it. For
    // 18446744073709551616 the significand stays 1844674407370955161 and the final 6 becomes one
    // power of ten.
    if (overflows_u64(significand, digit)) {
      out.kind = Number::Kind::f64;
      return parse_long_integer(positive, significand, out.f);
    }
    eat();
    significand = significand * 10 + digit;
  }
}

// Called after the integer digits, all of which fit in the significand. The next byte decides: a
// point or an exponent makes a double even of a whole value such as 1.0 or 1e2, anything else ends
// the number and is left for the caller.
bool Parser::parse_number(bool positive, std::uint64_t significand, Number& out) {
  const int c = peek_or_null();
  if (c == '.') {
    out.kind = Number::Kind::f64;
    return parse_decimal(positive, significand, 0, out.f);
  }
  if (c == 'e' || c == 'E') {
    out.kind = Number::Kind::f64;
    return parse_exponent(positive, significand, 0, out.f);
  }
  if (positive) {
    out.kind = Number::Kind::u64;
    out.u = significand;
    return true;
  }
  // Negative: an integer while it fits, a double below the range and for -0.
  const auto negated = static_cast<std::int64_t>(std::uint64_t{0} - significand);
  // The subtraction wraps, and the sign of the result shows whether the value fits. 5 gives -5 and
  // 9223372036854775808 gives the int64 minimum, both kept as integers; 9223372036854775809 wraps
  // round to a positive number and becomes a double, as does 0, which keeps its sign as -0.0.
  if (negated >= 0) {
    out.kind = Number::Kind::f64;
    out.f = -static_cast<double>(significand);
  } else {
    out.kind = Number::Kind::i64;
    out.i = negated;
  }
  return true;
}

// The significand is full, so further integer digits are dropped and each adds one to the
// exponent, which preserves the magnitude.
bool Parser::parse_long_integer(bool positive, std::uint64_t significand, double& out) {
  int exponent = 0;
  for (;;) {
    const int c = peek_or_null();
    if (is_digit(c)) {
      eat();
      ++exponent;
    } else if (c == '.') {
      return parse_decimal(positive, significand, exponent, out);
    } else if (c == 'e' || c == 'E') {
      return parse_exponent(positive, significand, exponent, out);
    } else {
      return f64_from_parts(positive, significand, exponent, out);
    }
  }
}

// Each fraction digit taken into the significand lowers the exponent by one: 1.25 becomes 125 with
// exponent -2. `exponent_before` carries the integer digits already dropped by parse_long_integer.
bool Parser::parse_decimal(bool positive, std::uint64_t significand, int exponent_before, double& out) {
  eat();  // '.'
  int exponent_after = 0;
  for (int c = peek_or_null(); is_digit(c); c = peek_or_null()) {
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (overflows_u64(significand, digit)) {
      return parse_decimal_overflow(positive, significand, exponent_before + exponent_after, out);
    }
    eat();
    significand = significand * 10 + digit;
    --exponent_after;
  }
  // At least one digit after the point.
  if (exponent_after == 0) return syntax_peek(at_end() ? "EOF while parsing a value" : "invalid number");
  const int exponent = exponent_before + exponent_after;
  const int c = peek_or_null();
  if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent, out);
  return f64_from_parts(positive, significand, exponent, out);
}

// Unlike dropped integer digits, dropped fraction digits leave the exponent alone, because they
// lie below the last digit kept.
bool Parser::parse_decimal_overflow(bool positive, std::uint64_t significand, int exponent, double& out) {
  // Further digits cannot change the significand: drop them.
  while (is_digit(peek_or_null())) eat();
  const int c = peek_or_null();
  if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent, out);
  return f64_from_parts(positive, significand, exponent, out);
}

// Adds the written exponent to the one gathered so far: 1.25e3 arrives as 125 with -2 and leaves
// as 125 with 1, which is 1250.
bool Parser::parse_exponent(bool positive, std::uint64_t significand, int starting_exp, double& out) {
  eat();  // 'e'
  bool positive_exp = true;
  const int sign = peek_or_null();
  if (sign == '+') {
    eat();
  } else if (sign == '-') {
    eat();
    positive_exp = false;
  }
  const int first = next_char();
  if (first < 0) return syntax_here("EOF while parsing a value");
  if (!is_digit(first)) return syntax_here("invalid number");
  std::int32_t exp = first - '0';
  for (int c = peek_or_null(); is_digit(c); c = peek_or_null()) {
    eat();
    const int digit = c - '0';
    // The significand matters once the exponent no longer fits, because zero stays zero whatever
    // the exponent.
    if (overflows_i32(exp, digit)) return parse_exponent_overflow(positive, significand == 0, positive_exp, out);
    exp = exp * 10 + digit;
  }
  // The sum is formed in 64 bits, since two int32 values can add up to more than an int32 holds.
  const std::int32_t final_exp = positive_exp ? saturating(std::int64_t{starting_exp} + exp)
                                              : saturating(std::int64_t{starting_exp} - exp);
  return f64_from_parts(positive, significand, final_exp, out);
}

bool Parser::parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exp, double& out) {
  // A huge positive exponent on a non-zero significand is the one case that fails. 0e99999999999
  // and 1e-99999999999 both give zero, with the sign kept.
  if (!zero_significand && positive_exp) return syntax_here("number out of range");
  while (is_digit(peek_or_null())) eat();
  out = positive ? 0.0 : -0.0;
  return true;
}

// Scales by one table entry when the exponent is within 308 either way; smaller exponents are
// first brought into range in steps of 308. For 123456789e-315 the value is divided by 1e308,
// leaving exponent -7, and then by 1e7.
bool Parser::f64_from_parts(bool positive, std::uint64_t significand, int exponent, double& out) {
  const auto& pow10 = powers_of_ten();
  double f = static_cast<double>(significand);
  std::int64_t e = exponent;
  for (;;) {
    const std::int64_t magnitude = e < 0 ? -e : e;
    if (magnitude < static_cast<std::int64_t>(pow10.size())) {
      const double p = pow10[static_cast<std::size_t>(magnitude)];
      if (e >= 0) {
        f *= p;
        if (std::isinf(f)) return syntax_here("number out of range");
      } else {
        f /= p;
      }
      break;
    }
    // Zero needs no scaling, so 0e400 is accepted. This also ends the loop early for very negative
    // exponents: a 64-bit significand reaches zero after two divisions by 1e308, instead of being
    // divided millions of times.
    if (f == 0) break;
    // An exponent of 309 or more is still the original one here, so the value is at least 1e309
    // and cannot fit a double.
    if (e >= 0) return syntax_here("number out of range");
    f /= 1e308;
    e += 308;
  }
  out = positive ? f : -f;
  return true;
}

// ---- skipping ---------------------------------------------------------------

bool Parser::ignore_integer() {
  // End of input is mapped to 0 and so gives "invalid number", where parse_integer reports EOF. No
  // value is built, so 1e999 is skipped without a range fault.
  const int c = at_end() ? 0 : next_char();
  if (c == '0') {
    if (is_digit(peek_or_null())) return syntax_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek_or_null())) eat();
  } else {
    return syntax_here("invalid number");
  }
  const int next = peek_or_null();
  if (next == '.') return ignore_decimal();
  if (next == 'e' || next == 'E') return ignore_exponent();
  return true;
}

// Entered with the point still unread. At least one digit must follow, as in parse_decimal.
bool Parser::ignore_decimal() {
  eat();  // '.'
  bool any = false;
  while (is_digit(peek_or_null())) {
    eat();
    any = true;
  }
  if (!any) return syntax_peek("invalid number");
  const int c = peek_or_null();
  if (c == 'e' || c == 'E') return ignore_exponent();
  return true;
}

bool Parser::ignore_exponent() {
  eat();  // 'e'
  const int sign = peek_or_null();
  if (sign == '+' || sign == '-') eat();
  // As in ignore_integer, a missing digit at the end of input counts as an invalid number.
  const int first = at_end() ? 0 : next_char();
  if (!is_digit(first)) return syntax_here("invalid number");
  while (is_digit(peek_or_null())) eat();
  return true;
}

}  // namespace quellith::json::detail
