#pragma once
// Reader for PHC strings ($alg[$v=N][$params][$salt[$hash]]), with the
// message texts the password check reports for unreadable strings. The
// reader only checks the string's shape; what the parameters mean is the
// checker's business (auth/password.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace quellith::phc {

struct PhcString {
  std::string_view algorithm;
  std::optional<std::uint32_t> version;
  // name/value pairs in the order written; names may repeat.
  std::vector<std::pair<std::string_view, std::string_view>> params;
  std::optional<std::string_view> salt;     // the B64 text, not yet decoded
  std::optional<std::vector<std::uint8_t>> hash;  // decoded, 10 to 64 bytes
};

// Views in the answer point into `text`.
Result<PhcString> parse(std::string_view text);

// A decimal parameter value: digits only, no leading zero, fits in 32 bits.
// Errors are the full "invalid parameter value: ..." messages.
Result<std::uint32_t> parse_decimal(std::string_view value);

// Writes "$<algorithm>$<params>$<salt>$<hash>" with B64 salt and hash.
std::string format(std::string_view algorithm, std::string_view params, std::string_view salt_b64,
                   std::string_view hash_b64);

}  // namespace quellith::phc
