#pragma once
// Percent-decoding of URL parts.

#include <string>
#include <string_view>

namespace quellith::http {

// Decodes every "%XX" (two hexadecimal digits) into its byte. A "%" that is not
// followed by two hexadecimal digits is kept as it is; "+" is not special. The
// result may hold any bytes.
std::string percent_decode(std::string_view text);

// As percent_decode, but "+" also stands for a blank (form encoding).
std::string form_decode(std::string_view text);

}  // namespace quellith::http
