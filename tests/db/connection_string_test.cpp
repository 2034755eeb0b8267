// Reading connection strings: the driver's message unchanged for a string it
// refuses, a failed seed-list look-up named as a DNS look-up, and the
// timeouts replaced whatever the string said.
#include "db/connection_string.h"

#include <gtest/gtest.h>

#include <string>

namespace quellith::db {
namespace {

TEST(ParseConnectionString, RefusedStringAnswersTheDriverMessage) {
  for (const char* text : {"http://x", "mongodb://", "mongodb://host:notaport", ""}) {
    bson_error_t error{};
    mongoc_uri_t* direct = mongoc_uri_new_with_error(text, &error);
    ASSERT_EQ(direct, nullptr) << text;
    auto parsed = parse_connection_string(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error.message);
  }
}

TEST(ParseConnectionString, UnresolvableSeedListNamesTheDnsLookup) {
  auto parsed = parse_connection_string("mongodb+srv://nowhere.quellith.invalid/?srvServiceName=custom");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().rfind("DNS lookup of SRV record \"_custom._tcp.nowhere.quellith.invalid\" failed: ", 0),
            0u)
      << parsed.error();
}

TEST(SetTimeouts, ReplacesWhatTheStringSaid) {
  auto parsed = parse_connection_string("mongodb://h/?connectTimeoutMS=500&serverSelectionTimeoutMS=300");
  ASSERT_TRUE(parsed) << parsed.error();
  set_timeouts(parsed->get(), 10000);
  EXPECT_EQ(mongoc_uri_get_option_as_int32(parsed->get(), MONGOC_URI_CONNECTTIMEOUTMS, 0), 10000);
  EXPECT_EQ(mongoc_uri_get_option_as_int32(parsed->get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, 0), 10000);
}

}  // namespace
}  // namespace quellith::db
