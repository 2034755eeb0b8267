// The compact JSON writer.

#include "json/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quellith::json {
namespace {

// The caller gives no commas or colons; the writer places them, also after nested empty
// containers. The two extreme integers show that both 64-bit ranges are written in full.
TEST(JsonWriter, writes_compactly_in_the_given_key_order) {
  Writer w;
  w.begin_object();
  w.key("status");
  w.string("ok");
  w.key("n");
  w.integer(std::numeric_limits<std::int64_t>::min());
  w.key("u");
  w.uinteger(std::numeric_limits<std::uint64_t>::max());
  w.key("list");
  w.begin_array();
  w.boolean(true);
  w.null();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.boolean(false);
  w.end_array();
  w.key("last");
  w.integer(0);
  w.end_object();
  EXPECT_EQ(w.take(),
            R"({"status":"ok","n":-9223372036854775808,"u":18446744073709551615,)"
            R"("list":[true,null,{},[],false],"last":0})");
  // The writer starts afresh after take().
  w.string("x");
  EXPECT_EQ(w.take(), R"("x")");
}

TEST(JsonWriter, escapes_only_quotation_marks_backslashes_and_control_characters) {
  EXPECT_EQ(quote("a\"b\\c/d"), R"("a\"b\\c/d")");
  EXPECT_EQ(quote("\n\r\t\b\f"), R"("\n\r\t\b\f")");
  // The length is given because the text begins with a zero byte, at which a view built from the
  // bare literal would end. Byte 0x7F is written unescaped.
  EXPECT_EQ(quote(std::string_view("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\"");
  EXPECT_EQ(quote("caf\xC3\xA9 \xF0\x9F\x98\x80 <>&'"), "\"caf\xC3\xA9 \xF0\x9F\x98\x80 <>&'\"");
  EXPECT_EQ(quote("line one\nline \"two\""), R"("line one\nline \"two\"")");
}

// An incomplete but valid start counts as one unit: E2 82 gives one replacement. C0 and ED A0
// cannot start a valid sequence, so C0 AF gives two and ED A0 80 three.
TEST(JsonWriter, writes_each_ill_formed_utf8_sequence_as_a_replacement_character) {
  const std::string fffd = "\xEF\xBF\xBD";
  // "a\x80" and "b" are separate literals because b is a hex digit and would otherwise be read
  // into the escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\x80" "b", "a" + fffd + "b"},                   // stray continuation byte
      {"\xC0\xAF", fffd + fffd},                         // overlong: two units
      {"\xED\xA0\x80", fffd + fffd + fffd},              // surrogate
      {"x\xE2\x82", "x" + fffd},                         // cut short: one unit
      {"\xF0\x9F\x98\x80\xFF\"\n", "\xF0\x9F\x98\x80" + fffd + "\\\"\\n"},  // escapes still apply
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(quote(bytes), "\"" + text + "\"") << bytes;
  }
  // Keys are repaired in the same way as string values.
  Writer w;
  w.begin_object();
  w.key("k\xFF");
  w.string("v\xFE");
  w.end_object();
  EXPECT_EQ(w.take(), "{\"k" + fffd + "\":\"v" + fffd + "\"}");
}

}  // namespace
}  // namespace quellith::json
