#pragma once
// UTF-8 helpers: validation, code-point counting and decoding, and the full
// Unicode lower-casing of a text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quellith {

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Length of the well-formed sequence that starts at `pos` (1 to 4), or 0 when
// the bytes there do not form one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// Number of code points of a valid UTF-8 text (for other input: the number of
// bytes that are not continuation bytes).
std::size_t utf8_length(std::string_view text);

// Decodes the code point at `pos` of a valid UTF-8 text and advances `pos`.
std::uint32_t utf8_decode(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp` to `out`.
void utf8_append(std::string& out, std::uint32_t cp);

// Replaces every ill-formed sequence by U+FFFD, one per maximal subpart, the
// way web decoders do.
std::string utf8_lossy(std::string_view bytes);

// Full Unicode lower-casing: U+0130 becomes "i" and a combining dot above, and
// a capital sigma at the end of a word becomes the final form.
std::string utf8_to_lower(std::string_view text);

}  // namespace quellith
