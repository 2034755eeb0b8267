// ObjectId: reading 24 hexadecimal digits of either case, writing lower case,
// and generating fresh identifiers.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "models/object_id.h"

namespace quellith {
namespace {

// Treats an ObjectId as twelve bytes that turn into hexadecimal text and back. The bad texts below
// must all give this one message, whatever is wrong with them. Generated identifiers then show
// that to_hex and parse undo each other.
constexpr const char* kParseError = "invalid ObjectId: expected 24 hexadecimal digits";

TEST(ObjectIdParse, AcceptsTwentyFourHexDigitsOfEitherCase) {
  const auto lower = ObjectId::parse("0123456789abcdefabcdef01");
  const auto upper = ObjectId::parse("0123456789ABCDEFABCDEF01");
  const auto mixed = ObjectId::parse("0123456789aBcDeFAbCdEf01");
  ASSERT_TRUE(lower && upper && mixed);
  EXPECT_EQ(*lower, *upper);
  EXPECT_EQ(*lower, *mixed);
  // Two digits make one byte, first pair first. Digits 14 and 15, counted from zero, are e and f,
  // so bytes[7] is 0xef.
  EXPECT_EQ(lower->bytes[0], 0x01);
  EXPECT_EQ(lower->bytes[11], 0x01);
  EXPECT_EQ(lower->bytes[7], 0xef);
  EXPECT_EQ(upper->to_hex(), "0123456789abcdefabcdef01");
}

TEST(ObjectIdParse, RefusesAnythingElseWithTheParserMessage) {
  // Several entries are exactly 24 bytes long, so a length check alone would let them through. The
  // one built with an explicit length keeps its trailing zero byte, which a plain literal would
  // lose.
  const std::string bad[] = {
      "",
      "abc",
      "0123456789abcdefabcdef0",    // 23
      "0123456789abcdefabcdef012",  // 25
      "0123456789abcdefabcdef0g",
      " 0123456789abcdefabcdef0",
      "0123456789abcdefabcdef01 ",
      "0123456789abcdef abcdef0",
      "0x23456789abcdefabcdef01",
      std::string("0123456789abcdefabcdef0\0", 24),
      "\xef\xbc\x90\x31\x32\x33\x34\x35\x36\x37\x38\x39\x61\x62\x63\x64\x65\x66\x61\x62\x63\x64",  // full-width 0
  };
  for (const std::string& text : bad) {
    const auto parsed = ObjectId::parse(text);
    ASSERT_FALSE(parsed) << '"' << text << '"';
    EXPECT_EQ(parsed.error(), kParseError);
  }
}

TEST(ObjectIdHex, RoundTripsThroughTheLowerCaseForm) {
  for (int i = 0; i < 20; ++i) {
    const ObjectId id = ObjectId::generate();
    const std::string hex = id.to_hex();
    ASSERT_EQ(hex.size(), 24u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    const auto back = ObjectId::parse(hex);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, id);
  }
  ObjectId all_ff;
  // High bytes must print as two digits without sign extension, and zero bytes must keep their
  // leading zero.
  all_ff.bytes.fill(0xff);
  EXPECT_EQ(all_ff.to_hex(), "ffffffffffffffffffffffff");
  EXPECT_EQ(ObjectId{}.to_hex(), "000000000000000000000000");
}

TEST(ObjectIdGenerate, GivesDistinctIdentifiers) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) seen.insert(ObjectId::generate().to_hex());
  EXPECT_EQ(seen.size(), 10000u);
}

}  // namespace
}  // namespace quellith
