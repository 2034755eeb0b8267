#pragma once
// PBKDF2 (RFC 8018) with HMAC-SHA256 or HMAC-SHA512 as the pseudo-random
// function. Each round runs two compression-function calls on a prepared
// block: HMAC's inner and outer key states are computed once per call, and
// the round's message block (previous U, padding, length) is built in place.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quellith {

enum class Pbkdf2Prf { sha256, sha512 };

// Derives `out.size()` bytes. `rounds` of 0 is treated as 1 (the first
// round is always computed).
void pbkdf2_hmac(Pbkdf2Prf prf, std::string_view password, std::span<const std::uint8_t> salt,
                 std::uint32_t rounds, std::span<std::uint8_t> out);

std::vector<std::uint8_t> pbkdf2_hmac_sha256(std::string_view password, std::span<const std::uint8_t> salt,
                                             std::uint32_t rounds, std::size_t out_len);
std::vector<std::uint8_t> pbkdf2_hmac_sha512(std::string_view password, std::span<const std::uint8_t> salt,
                                             std::uint32_t rounds, std::size_t out_len);

}  // namespace quellith
