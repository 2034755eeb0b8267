// Unpadded Base64 codec, standard and URL-safe alphabets, strict decoding.

#include "util/base64.h"

#include <array>

namespace quellith::base64 {
namespace {

// Converts bytes to unpadded Base64 text and back, for two alphabets that differ in their last two
// symbols. Encoding cuts three bytes at a time into four 6-bit symbol indexes. Decoding goes
// through decode_into, which looks each character up in a reverse table and hands finished bytes
// to a sink. The two public decoders share that loop but fill different containers, and on an
// error they return the error without the bytes gathered so far.
constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::int8_t kInvalid = -1;

// Indexed by byte value; bytes outside the alphabet keep kInvalid, so one lookup both checks and
// translates a character. 'A' gives 0 and '/' gives 63 in the standard table.
constexpr std::array<std::int8_t, 256> reverse_table(std::string_view symbols) {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    table[static_cast<unsigned char>(symbols[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr auto kStandardReverse = reverse_table(kStandard);
constexpr auto kUrlReverse = reverse_table(kUrl);

std::string_view symbols_of(Alphabet alphabet) { return alphabet == Alphabet::url ? kUrl : kStandard; }
const std::array<std::int8_t, 256>& reverse_of(Alphabet alphabet) {
  return alphabet == Alphabet::url ? kUrlReverse : kStandardReverse;
}

// Fewer than 8 bits stay pending between characters. "TQ" is 19 and 16, joined to 1232: the top 8
// bits give byte 77 and the 4 spare bits are 0, so it passes. "TR" leaves 1 and fails, after the
// sink has already received its byte.
template <class Sink>
Result<void, DecodeError> decode_into(std::string_view text, Alphabet alphabet, Sink&& put) {
  // A single leftover character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return err(DecodeError::encoding);
  const auto& reverse = reverse_of(alphabet);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (char c : text) {
    const std::int8_t value = reverse[static_cast<unsigned char>(c)];
    if (value == kInvalid) return err(DecodeError::encoding);
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      put(static_cast<std::uint8_t>(bits >> bit_count));
      // Drops the bits just written, so that what is left after the loop is exactly the spare
      // bits.
      bits &= (1u << bit_count) - 1;
    }
  }
  // The 2 or 4 spare bits of a final partial group must be zero.
  if (bits != 0) return err(DecodeError::encoding);
  return ok;
}

}  // namespace

std::string_view message(DecodeError error) {
  return error == DecodeError::length ? "invalid Base64 length" : "invalid Base64 encoding";
}

std::string encode(std::span<const std::uint8_t> bytes, Alphabet alphabet) {
  const std::string_view symbols = symbols_of(alphabet);
  std::string out;
  // Rounds up to the exact text length: 1 byte needs 2 characters, 2 need 3, and 3 need 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += symbols[(group >> 18) & 63];
    out += symbols[(group >> 12) & 63];
    out += symbols[(group >> 6) & 63];
    out += symbols[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The absent low bytes count as zero, which yields the zero spare bits that decode_into
    // demands.
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    out += symbols[(group >> 18) & 63];
    out += symbols[(group >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += symbols[(group >> 18) & 63];
    out += symbols[(group >> 12) & 63];
    out += symbols[(group >> 6) & 63];
  }
  return out;
}

std::string encode(std::string_view bytes, Alphabet alphabet) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), alphabet);
}

std::size_t decoded_length(std::size_t text_length) {
  // Dividing whole groups first keeps the product from overflowing on huge lengths. For 7
  // characters: 3 + 9 / 4 = 5 bytes.
  return text_length / 4 * 3 + (text_length % 4) * 3 / 4;
}

Result<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text, Alphabet alphabet,
                                                       std::size_t max_bytes) {
  // Tested before the reserve, so a text over the limit allocates nothing.
  if (decoded_length(text.size()) > max_bytes) return err(DecodeError::length);
  std::vector<std::uint8_t> out;
  out.reserve(decoded_length(text.size()));
  auto done = decode_into(text, alphabet, [&](std::uint8_t byte) { out.push_back(byte); });
  if (!done) return err(done.error());
  return out;
}

Result<std::string, DecodeError> decode_url_to_string(std::string_view text) {
  std::string out;
  out.reserve(decoded_length(text.size()));
  auto done = decode_into(text, Alphabet::url, [&](std::uint8_t byte) { out.push_back(static_cast<char>(byte)); });
  if (!done) return err(done.error());
  return out;
}

}  // namespace quellith::base64
