#pragma once
// How a fault message names a value that was found where another was
// expected: "string \"x\"", "floating point `1.5`". Texts are quoted with
// the escapes of a debug rendering; numbers have their shortest round-trip
// digits, placed as the JSON reader's messages show them or written out in
// full as the store's record readers' messages do.

#include <string>
#include <string_view>

namespace quellith::json {

// "string \"...\"" for a valid UTF-8 text.
std::string describe_string(std::string_view text);

// The shortest text that reads back as `value`: "1.5", "1000.0", "1e300",
// "1.8446744073709552e19", "-0.0".
std::string format_float(double value);

// The same digits in positional notation, never with an exponent, ".0" when
// integral: "100000000000000000000.0", "0.0000001", "1.5", "-0.0"; "inf",
// "-inf" and "NaN" for the values without digits.
std::string format_float_positional(double value);

}  // namespace quellith::json
