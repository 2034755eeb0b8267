// The endpoints' own request records as the JSON reader sees them: their
// names, their field counts and which trailing values the array form may
// leave out.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "handlers/auth.h"
#include "handlers/shares.h"
#include "handlers/users.h"
#include "json/reader.h"

namespace quellith {
namespace {

// What reading `text` as T gives: "read", or the reader's message without
// its position.
template <class T>
std::string outcome(std::string_view text) {
  auto read = json::read<T>(text);
  if (read) return "read";
  const std::string& message = read.error().message;
  return message.substr(0, message.rfind(" at line "));
}

TEST(RequestRecords, array_forms_need_every_field_but_the_trailing_optional_ones) {
  struct Case {
    std::string got;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {outcome<RegisterRequest>(R"(["a","b","c"])"), "invalid length 3, expected struct RegisterRequest with 4 elements"},
      {outcome<RegisterRequest>(R"(["a","b","c",null])"), "read"},
      {outcome<LoginRequest>(R"(["a"])"), "invalid length 1, expected struct LoginRequest with 2 elements"},
      {outcome<RecoverPasswordRequest>(R"(["a","b"])"),
       "invalid length 2, expected struct RecoverPasswordRequest with 3 elements"},
      {outcome<UpdateProfileRequest>("[]"), "invalid length 0, expected struct UpdateProfileRequest with 1 element"},
      {outcome<UpdateSettingsRequest>("[]"), "invalid length 0, expected struct UpdateSettingsRequest with 1 element"},
      {outcome<UpdateSettingsRequest>("[null]"), "read"},
      {outcome<ChangePasswordRequest>(R"(["a"])"),
       "invalid length 1, expected struct ChangePasswordRequest with 2 elements"},
      {outcome<CreateShareRequest>(R"(["a","b",null])"),
       "invalid length 3, expected struct CreateShareRequest with 5 elements"},
      {outcome<CreateShareRequest>(R"(["a","b",null,[]])"), "read"},
      {outcome<UpdateShareRequest>("[]"), "invalid length 0, expected struct UpdateShareRequest with 3 elements"},
      {outcome<UpdateShareRequest>("[null]"), "read"},
      {outcome<UpdateShareRequest>("[null,true]"), "read"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace quellith
