#pragma once
// Hexadecimal digits: the one decoder behind object identifiers, percent
// escapes and JSON \u escapes.

namespace quellith {

// The value of one hexadecimal digit, either case ('7' is 7, 'b' and 'B' are
// 11), or -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace quellith
