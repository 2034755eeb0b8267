// The header list owns the texts it is given: what a field shows stays put
// while the list grows, moves, is copied, or replaces the text it came from.

#include "http/message.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace quellith::http {
namespace {

TEST(Headers, texts_outlive_their_sources_and_survive_growth_moves_and_copies) {
  Headers headers;
  {
    std::string name = "X-Mixed-Case";
    std::string value = "first";
    headers.add(name, value);
    name.assign(name.size(), '?');
    value.assign(value.size(), '?');
  }
  const std::string big(5000, 'b');  // larger than any block
  headers.add("big", big);
  for (int i = 0; i < 200; ++i) headers.add("n" + std::to_string(i), "value-" + std::to_string(i));
  headers.set_static("x-constant", "kept by reference");

  auto check = [&](const Headers& h) {
    EXPECT_EQ(h.fields().front().name, "x-mixed-case");
    EXPECT_EQ(h.find("X-MIXED-CASE"), "first");
    EXPECT_EQ(h.find("big"), big);
    EXPECT_EQ(h.find("n0"), "value-0");
    EXPECT_EQ(h.find("n199"), "value-199");
    EXPECT_EQ(h.find("x-constant"), "kept by reference");
    EXPECT_EQ(h.fields().size(), 203u);
  };
  check(headers);

  Headers copy = headers;
  Headers moved = std::move(headers);
  check(moved);
  check(copy);
  // The copy's texts are its own.
  moved = Headers{};
  check(copy);
  Headers assigned;
  assigned.add("old", "gone");
  assigned = copy;
  check(assigned);
  EXPECT_FALSE(assigned.contains("old"));
}

TEST(Headers, set_replaces_every_value_even_with_a_view_of_one_of_them) {
  Headers headers;
  headers.add("vary", "origin");
  headers.add("Vary", "accept");
  headers.add("other", "x");
  const std::string_view first = *headers.find("vary");
  headers.set("VARY", first);
  EXPECT_EQ(headers.count("vary"), 1u);
  EXPECT_EQ(headers.find("vary"), "origin");
  EXPECT_EQ(headers.fields().back().name, "vary");
  headers.set("other", "");
  EXPECT_EQ(headers.find("other"), "");
  headers.remove("Other");
  EXPECT_FALSE(headers.contains("other"));
}

}  // namespace
}  // namespace quellith::http
