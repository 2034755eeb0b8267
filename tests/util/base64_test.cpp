// Unpadded Base64: both alphabets, strict decoding.

#include "util/base64.h"

#include <gtest/gtest.h>

namespace quellith::base64 {
namespace {

TEST(Base64, encodes_without_padding_in_both_alphabets) {
  EXPECT_EQ(encode(std::string_view(""), Alphabet::standard), "");
  EXPECT_EQ(encode(std::string_view("f"), Alphabet::standard), "Zg");
  EXPECT_EQ(encode(std::string_view("fo"), Alphabet::standard), "Zm8");
  EXPECT_EQ(encode(std::string_view("foo"), Alphabet::standard), "Zm9v");
  // The bits of fb ff bf regroup into the six-bit values 62, 63, 62, 63, the two on which the
  // alphabets differ.
  EXPECT_EQ(encode(std::string_view("\xfb\xff\xbf"), Alphabet::standard), "+/+/");
  EXPECT_EQ(encode(std::string_view("\xfb\xff\xbf"), Alphabet::url), "-_-_");
}

TEST(Base64, round_trips_every_length) {
  std::string bytes;
  // Lengths 0 to 69 cover each remainder modulo 3, and so each size of the last group. The
  // multiplier spreads the values beyond ASCII: n = 4 appends byte 148.
  for (int n = 0; n < 70; ++n) {
    auto decoded = decode(encode(bytes, Alphabet::url), Alphabet::url);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes);
    bytes += static_cast<char>(n * 37);
  }
}

TEST(Base64, refuses_non_canonical_text) {
  struct Case {
    std::string_view text;
    Alphabet alphabet;
  };
  // Two characters carry 12 bits for one byte, so the last four must be zero: "Zg" ends in 100000,
  // "Zh" in 100001. Three carry 18 bits for two bytes, leaving two spare: "Zm8" ends in 111100,
  // "Zm9" in 111101.
  const Case refused[] = {
      {"Zg==", Alphabet::standard},  // padding
      {"Z", Alphabet::standard},     // 4k+1 characters
      {"Zh", Alphabet::standard},    // spare bits set
      {"Zm9", Alphabet::standard},   // spare bits set
      {"-_-_", Alphabet::standard},  // other alphabet
      {"+/+/", Alphabet::url},
      {"Zm 9v", Alphabet::url},
  };
  for (const auto& c : refused) {
    auto decoded = decode(c.text, c.alphabet);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(message(decoded.error()), "invalid Base64 encoding");
  }
}

TEST(Base64, checks_the_length_limit_before_the_characters) {
  // '!' is in neither alphabet, so getting the length error shows which check ran first.
  auto decoded = decode(std::string(87, '!'), Alphabet::standard, 64);  // 87 chars would be 65 bytes
  ASSERT_FALSE(decoded);
  EXPECT_EQ(message(decoded.error()), "invalid Base64 length");
  // 86 characters carry 516 bits, which is 64 whole bytes and four spare bits, exactly at the
  // limit.
  EXPECT_TRUE(decode(std::string(86, 'A'), Alphabet::standard, 64));
}

}  // namespace
}  // namespace quellith::base64
