// The e-mail and minimum-length rules, validation of a record, and the
// "details" text.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "validation/rules.h"
#include "validation/validate.h"

namespace quellith::validation {
namespace {

TEST(EmailRule, follows_the_address_syntax) {
  const std::string local64(64, 'a');
  // The addresses are `std::string`, and the NUL rows pass an explicit length, because a plain
  // literal would end at the NUL. `nul@b` alone is a single-label address like `user@localhost`,
  // which passes, so those rows would then test the wrong text.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"user@example.com", true},
      {"user@localhost", true},  // a single label
      {"first.last+tag@sub.example-domain.org", true},
      {"!#$%&'*+-/=?^_`{|}~.@x.y", true},
      {"UPPER@EXAMPLE.COM", true},
      {"user@[127.0.0.1]", true},
      {"user@[::1]", true},
      {"user@[IPv6:::1]", false},
      {"user@[999.1.1.1]", false},
      {"user@[1.2.3]", false},
      {"user@bücher.de", true},  // IDNA
      {"user@xn--bcher-kva.de", true},
      {"a@@example.com", false},  // the local part holds "@"
      {"us er@example.com", false},
      {"\"user\"@example.com", false},
      {local64 + "@example.com", true},
      {local64 + "a@example.com", false},
      {"", false},
      {"userexample.com", false},
      {"@example.com", false},
      {"user@", false},
      {"user@-example.com", false},
      {"user@example-.com", false},
      {"user@example..com", false},
      {"user@example.com.", false},
      {"user@" + std::string(64, 'a') + ".com", false},
      {"user@" + std::string(63, 'a') + ".com", true},
      {"user@exa_mple.com", false},
      {"us\xC3\xA9r@example.com", false},
      // A NUL ends nothing: the whole domain is checked, IDNA step included.
      {std::string("nul@b\0.evil", 11), false},
      {std::string("nul@b\xC3\xBC\0.evil", 13), false},
      {std::string("nul@[127.0.0.1\0]", 16), false},
      {std::string("n\0l@b.evil", 10), false},
  };
  for (const auto& [address, passes] : cases) {
    EXPECT_EQ(Email{}.passes(address), passes) << address;
  }
}

// Five rounds of 49 letters and a dot give 250 characters, and `abcde` makes 255. The labels stay
// under the 63-character limit, so the added `f` can fail on total length alone.
TEST(EmailRule, limits_the_domain_to_255_characters) {
  std::string domain;
  while (domain.size() < 250) domain += std::string(49, 'a') + ".";
  domain += "abcde";  // 255 characters
  EXPECT_TRUE(Email{}.passes("u@" + domain));
  EXPECT_FALSE(Email{}.passes("u@" + domain + "f"));
}

TEST(MinLengthRule, counts_characters_not_bytes) {
  EXPECT_FALSE(MinLength{8}.passes("seven77"));
  EXPECT_TRUE(MinLength{8}.passes("eight888"));
  // Eight characters in 18 bytes: four é, one emoji, three ü. The next line is the telling one,
  // since a byte count of 14 would wrongly satisfy a minimum of 8.
  EXPECT_TRUE(MinLength{8}.passes("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80\xC3\xBC\xC3\xBC\xC3\xBC"));
  EXPECT_FALSE(MinLength{8}.passes("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"));  // 14 bytes, 7 chars
  EXPECT_TRUE(MinLength{0}.passes(""));
}

// Covers the kinds of field the rules meet: required strings, an optional one without rules, and
// an optional one with two. The tests fill it by position, so reordering the members changes what
// they check.
struct Register {
  std::string email;
  std::string username;
  std::string password;
  std::optional<std::string> recovery_phrase;
  std::optional<std::string> nickname;
};

}  // namespace
}  // namespace quellith::validation

// A specialisation cannot be declared inside the unnamed namespace, so the namespaces close here
// and reopen below. It must also come before the first use of `Record` for this type, which would
// otherwise instantiate the primary template.
template <>
struct quellith::json::Record<quellith::validation::Register> {
  using R = quellith::validation::Register;
  static constexpr std::string_view name = "RegisterRequest";
  // The order here is the order of the rendered lines, and the quoted name is what each line
  // starts with. The rules of one field are reported in the order listed: for `nickname`, length
  // before email.
  static constexpr auto fields = std::make_tuple(
      field("email", &R::email, validation::Email{}), field("username", &R::username, validation::MinLength{3}),
      field("password", &R::password, validation::MinLength{8}), field("recovery_phrase", &R::recovery_phrase),
      field("nickname", &R::nickname, validation::MinLength{2}, validation::Email{}));
};

namespace quellith::validation {
namespace {

// `abc` and `12345678` are exactly at their minimums of 3 and 8, so this also pins that the limit
// itself passes.
TEST(Validate, passes_a_valid_record) {
  EXPECT_TRUE(validate(Register{"a@b.c", "abc", "12345678", std::nullopt, std::nullopt}).empty());
}

TEST(Validate, renders_one_failing_field) {
  const auto errors = validate(Register{"a@b.c", "abc", "1234567", std::nullopt, std::nullopt});
  EXPECT_EQ(render_details(errors), R"(password: Validation error: length [{"min": Number(8)}])");
}

// A failed rule does not stop the next one: nickname `x` is too short and no address, and both
// errors share its line, joined by a comma. `recovery_phrase` has no rules and so no line.
TEST(Validate, evaluates_every_rule_and_groups_by_field_in_order) {
  const auto errors = validate(Register{"not-an-address", "ab", "1234567", std::nullopt, std::string("x")});
  EXPECT_EQ(render_details(errors),
            "email: Validation error: email [{}]\n"
            "username: Validation error: length [{\"min\": Number(3)}]\n"
            "password: Validation error: length [{\"min\": Number(8)}]\n"
            "nickname: Validation error: length [{\"min\": Number(2)}], Validation error: email [{}]");
}

// The line feed separates fields and does not end the text; the valid `username` between the two
// failures leaves no blank line.
TEST(Validate, two_failing_fields_give_exactly_one_line_feed) {
  const auto errors = validate(Register{"bad", "abc", "short", std::nullopt, std::nullopt});
  const std::string details = render_details(errors);
  EXPECT_EQ(details,
            "email: Validation error: email [{}]\npassword: Validation error: length [{\"min\": Number(8)}]");
  EXPECT_EQ(std::count(details.begin(), details.end(), '\n'), 1);
}

// Absent and empty differ: `nullopt` skips the nickname rules, while a present empty string has 0
// of the 2 characters needed and fails.
TEST(Validate, skips_rules_of_absent_optional_fields) {
  EXPECT_TRUE(validate(Register{"a@b.c", "abc", "12345678", std::nullopt, std::nullopt}).empty());
  EXPECT_FALSE(validate(Register{"a@b.c", "abc", "12345678", std::nullopt, std::string("")}).empty());
}

}  // namespace
}  // namespace quellith::validation
