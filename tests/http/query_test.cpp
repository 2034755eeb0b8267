// The query-string reader and percent-decoding.

#include "http/query.h"

#include <gtest/gtest.h>

#include "http/percent.h"

namespace quellith::http {
namespace {

// The three plain strings are required; only note may be left out.
struct PermissionQuery {
  std::string resource_type;
  std::string resource_id;
  std::string permission;
  std::optional<std::string> note;
};

}  // namespace
}  // namespace quellith::http

// A specialization must stand in a namespace enclosing quellith::json, hence the break in
// quellith::http.
template <>
struct quellith::json::Record<quellith::http::PermissionQuery> {
  using Q = quellith::http::PermissionQuery;
  static constexpr std::string_view name = "CheckPermissionQuery";
  // The order matters to the messages: with several fields missing, the first one listed here is
  // reported, so an empty query names `resource_type`.
  static constexpr auto fields = std::make_tuple(field("resource_type", &Q::resource_type),
                                                 field("resource_id", &Q::resource_id),
                                                 field("permission", &Q::permission), field("note", &Q::note));
};

namespace quellith::http {
namespace {

TEST(QueryReader, decodes_form_pairs) {
  // The empty pair between `&&` is skipped, the unknown `other` and `x` are ignored, and
  // `permission=` counts as present but empty.
  auto q = read_query<PermissionQuery>("resource_type=a+b%20c&&resource_id=%zz%4&permission=&other=1&x");
  ASSERT_TRUE(q.has_value()) << q.error();
  EXPECT_EQ(q->resource_type, "a b c");
  EXPECT_EQ(q->resource_id, "%zz%4");
  EXPECT_EQ(q->permission, "");
  EXPECT_FALSE(q->note.has_value());

  // Only the first `=` splits a pair, so the value `x=y` survives. A bare `permission` is present
  // and empty, `%2B` stays a plus, and the invalid byte `%ff` becomes U+FFFD, the bytes EF BF BD.
  auto r = read_query<PermissionQuery>("resource_type=x=y&resource_id=%2B%41&permission&note=%C3%A9%ff");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->resource_type, "x=y");
  EXPECT_EQ(r->resource_id, "+A");
  EXPECT_EQ(r->permission, "");
  EXPECT_EQ(r->note, "\xC3\xA9\xEF\xBF\xBD");
}

TEST(QueryReader, names_are_matched_exactly_after_decoding) {
  // `%5F` is an underscore, so the first name matches once decoded. `Permission` differs in case
  // and is therefore unknown, not a duplicate.
  auto q = read_query<PermissionQuery>("resource%5Ftype=a&resource_id=b&permission=c&Permission=d");
  ASSERT_TRUE(q.has_value()) << q.error();
  EXPECT_EQ(q->resource_type, "a");
  EXPECT_EQ(q->permission, "c");
}

TEST(QueryReader, refuses_duplicates_before_missing_fields) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "missing field `resource_type`"},
      {"resource_type=a&resource_id=b", "missing field `permission`"},
      {"permission=p", "missing field `resource_type`"},
      {"resource_id=a&resource_id=b", "duplicate field `resource_id`"},
      // The duplicate stops the reading even though a field is missing.
      {"permission=p&permission=q&resource_type=t", "duplicate field `permission`"},
      {"note=a&note=", "duplicate field `note`"},
  };
  for (const auto& [query, message] : cases) {
    auto q = read_query<PermissionQuery>(query);
    ASSERT_FALSE(q.has_value()) << query;
    EXPECT_EQ(q.error(), message) << query;
  }
}

// percent_decode leaves `+` alone and passes the raw byte FF through; form_decode also turns `+`
// into a space, but not a plus that came from `%2B`.
TEST(PercentDecode, decodes_escapes_and_keeps_malformed_ones) {
  EXPECT_EQ(percent_decode("a%20b+c"), "a b+c");
  EXPECT_EQ(percent_decode("%zz%4%"), "%zz%4%");
  EXPECT_EQ(percent_decode("%e2%82%AC%ff"), "\xE2\x82\xAC\xFF");
  EXPECT_EQ(form_decode("a+b%2B"), "a b+");
}

}  // namespace
}  // namespace quellith::http
