// UTF-8 validation, counting, lossy repair and lower-casing.

#include "util/utf8.h"

#include <gtest/gtest.h>

namespace quellith {
namespace {

// The samples sit on the edges of the encoding. U+D7FF and U+10FFFF pass; their neighbours U+D800,
// a surrogate, and 0x110000 fail, as do overlong forms of `/`, cut-off sequences and a stray
// continuation byte.
TEST(Utf8, validates_well_formed_sequences_only) {
  for (const char* ok : {"", "ascii", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
                         "\xED\x9F\xBF"}) {
    EXPECT_TRUE(is_valid_utf8(ok)) << ok;
  }
  for (const char* bad : {"\xFF", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xF0\x9F\x98", "a\x80", "\xF5\x80\x80\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

TEST(Utf8, counts_code_points) {
  EXPECT_EQ(utf8_length(""), 0u);
  EXPECT_EQ(utf8_length("abc"), 3u);
  // Nine bytes, four code points: 2 + 1 + 2 + 4.
  EXPECT_EQ(utf8_length("\xC3\xA9t\xC3\xA9\xF0\x9F\x98\x80"), 4u);
}

TEST(Utf8, replaces_each_maximal_ill_formed_subpart_once) {
  // The literal is split because `\xFFb` would be read as one longer hex escape.
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xE2\x82" "A"), "\xEF\xBF\xBD" "A");
  // ED cannot be followed by A0, so no two of these bytes form a valid prefix and each is replaced
  // alone; E2 82 above is a valid prefix and yields one mark.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xC3\xA9"), "\xC3\xA9");
}

// Sigma depends on its position in the word, and the byte length may change: İ grows from two
// bytes to three, ẞ shrinks from three to two.
TEST(Utf8, lower_cases_fully) {
  EXPECT_EQ(utf8_to_lower("User@Example.COM"), "user@example.com");
  EXPECT_EQ(utf8_to_lower("\xC3\x89\xC3\x9C\xD0\x96"), "\xC3\xA9\xC3\xBC\xD0\xB6");        // ÉÜЖ
  EXPECT_EQ(utf8_to_lower("\xC4\xB0"), "i\xCC\x87");                                         // İ
  EXPECT_EQ(utf8_to_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");                          // ΟΣ -> ος
  EXPECT_EQ(utf8_to_lower("\xCE\x9F\xCE\xA3\xCE\x9F"), "\xCE\xBF\xCF\x83\xCE\xBF");          // ΟΣΟ -> οσο
  EXPECT_EQ(utf8_to_lower("\xCE\xA3"), "\xCF\x83");                                          // lone Σ -> σ
  EXPECT_EQ(utf8_to_lower("\xE1\xBA\x9E"), "\xC3\x9F");                                      // ẞ -> ß
}

}  // namespace
}  // namespace quellith
