// Resolving the listen host: addresses in the resolver's order, and the
// resolver's own texts for a name that does not resolve.
#include <gtest/gtest.h>

#include <string>

#include "util/name_resolution.h"

namespace quellith {
namespace {

TEST(NameResolution, localhost_answers_loopback_addresses_with_the_port) {
  const auto endpoints = resolve_tcp("localhost", "8123");
  ASSERT_TRUE(endpoints) << endpoints.error();
  ASSERT_FALSE(endpoints->empty());
  for (const auto& endpoint : *endpoints) {
    EXPECT_TRUE(endpoint.address().is_loopback()) << endpoint.address().to_string();
    EXPECT_EQ(endpoint.port(), 8123);
  }
}

TEST(NameResolution, names_that_do_not_resolve_answer_the_resolvers_text) {
  for (const std::string host : {"nonexistent.invalid", ""}) {
    const auto endpoints = resolve_tcp(host, "8000");
    ASSERT_FALSE(endpoints) << host;
    EXPECT_EQ(endpoints.error(), "Name or service not known") << host;
  }
}

}  // namespace
}  // namespace quellith
