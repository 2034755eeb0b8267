#pragma once
// Bytes from the operating system's secure random source (getrandom(2)).

#include <cstdint>
#include <span>

#include "util/result.h"

namespace quellith {

// Fills `out` completely or answers the system's error text; never a partial fill.
Result<void> fill_secure_random(std::span<std::uint8_t> out);

}  // namespace quellith
