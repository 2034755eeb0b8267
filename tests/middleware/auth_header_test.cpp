// The authentication layer's reading of "Authorization" values and the form
// of its refusals.

#include "middleware/auth.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace quellith::middleware {
namespace {

// The scheme is matched without regard to case and must be followed by a blank, so "Bearerabc"
// gives nothing. Blanks around the token are dropped, a tab counts as one, and a scheme with no
// token after it yields no value instead of an empty token.
TEST(BearerToken, reads_the_token_of_the_bearer_scheme_only) {
  struct Case {
    std::string_view header;
    std::optional<std::string_view> token;
  };
  const Case cases[] = {
      {"Bearer abc.def.ghi", "abc.def.ghi"},
      {"bearer abc", "abc"},
      {"BEARER abc", "abc"},
      {"bEaReR\tabc", "abc"},
      {"  Bearer   abc  ", "abc"},
      {"Bearer", std::nullopt},
      {"Bearer   ", std::nullopt},
      {"", std::nullopt},
      {"Basic dXNlcjpwYXNz", std::nullopt},
      {"Bearerabc", std::nullopt},
      {"abc.def.ghi", std::nullopt},
      {"Token abc", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bearer_token(c.header), c.token) << "header: [" << c.header << "]";
  }
}

// The message given to auth_refusal goes into the JSON body, while the challenge header names just
// the scheme.
TEST(AuthRefusal, is_401_with_bearer_challenge_and_error_body) {
  auto response = auth_refusal("token revoked");
  EXPECT_EQ(response.status, 401u);
  EXPECT_EQ(response.headers.find("www-authenticate"), std::optional<std::string_view>("Bearer"));
  EXPECT_EQ(response.headers.find("content-type"), std::optional<std::string_view>("application/json"));
  EXPECT_EQ(response.body, R"({"error":"token revoked"})");
}

}  // namespace
}  // namespace quellith::middleware
