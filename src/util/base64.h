#pragma once
// Base64 without padding in two alphabets: URL-safe (the parts of an access
// token) and standard (the salt and hash fields of a PHC string). Decoding
// is strict: only alphabet characters, no "=", no length of the form 4k+1,
// and the unused low bits of the last character must be zero, so every byte
// sequence has exactly one accepted text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace quellith::base64 {

enum class Alphabet { standard, url };

enum class DecodeError {
  encoding,  // a character outside the alphabet, a 4k+1 length, non-zero spare bits
  length,    // the text would decode to more bytes than the caller allows
};

// "invalid Base64 encoding" / "invalid Base64 length".
std::string_view message(DecodeError error);

std::string encode(std::span<const std::uint8_t> bytes, Alphabet alphabet);
std::string encode(std::string_view bytes, Alphabet alphabet);

// Number of bytes that a text of `text_length` characters decodes to.
std::size_t decoded_length(std::size_t text_length);

// The length is checked against `max_bytes` before any character is looked at.
Result<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text, Alphabet alphabet,
                                                       std::size_t max_bytes = SIZE_MAX);

// Shorthands for the token parts.
inline std::string encode_url(std::string_view bytes) { return encode(bytes, Alphabet::url); }
inline std::string encode_url(std::span<const std::uint8_t> bytes) { return encode(bytes, Alphabet::url); }
Result<std::string, DecodeError> decode_url_to_string(std::string_view text);

}  // namespace quellith::base64
