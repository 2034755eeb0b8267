#pragma once
// ObjectId: the 12-byte identifier of stored records. Written as 24 lower-case
// hexadecimal digits; read from exactly 24 hexadecimal digits of either case.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quellith {

struct ObjectId {
  std::array<std::uint8_t, 12> bytes{};

  // A fresh identifier (time, process-random and counter, as the driver makes them).
  static ObjectId generate();
  // Exactly 24 hexadecimal digits, either case; otherwise the parser's message.
  static Result<ObjectId> parse(std::string_view text);

  std::string to_hex() const;
  friend bool operator==(const ObjectId&, const ObjectId&) = default;
};

}  // namespace quellith
