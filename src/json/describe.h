#pragma once
// How a fault message names a value that was found where another was
// expected: "string \"x\"", "floating point `1.5`". Texts are quoted with
// the escapes of a debug rendering, numbers printed in their shortest form.
// The JSON reader and the store's record readers word their faults with these.

#include <string>
#include <string_view>

namespace quellith::json {

// "string \"...\"" for a valid UTF-8 text.
std::string describe_string(std::string_view text);

// The shortest text that reads back as `value`: "1.5", "1000.0", "1e300",
// "1.8446744073709552e19", "-0.0".
std::string format_float(double value);

}  // namespace quellith::json
