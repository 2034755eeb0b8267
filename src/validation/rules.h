#pragma once
// The validation rules a request record may declare on its text fields. Each
// rule has a `code`, a `passes` test and the parameters shown when it fails:
//
//   static constexpr std::string_view code;
//   bool passes(std::string_view text) const;
//   std::array<Param, N> params() const;

#include <array>
#include <cstdint>
#include <string_view>

namespace quellith::validation {

// One parameter of a failed rule, as "min": 8.
struct Param {
  std::string_view name;
  std::uint64_t value;
};

// E-mail syntax: local part "@" domain, split at the last "@"; the local part
// at most 64 characters of a-z, A-Z, 0-9 and !#$%&'*+-/=?^_`{|}~.; the domain
// at most 255 characters, dot-separated labels of letters, digits and
// hyphens (1 to 63, not starting or ending with a hyphen), or a bracketed
// IPv4/IPv6 literal, or an internationalised name whose ASCII form is such
// labels.
struct Email {
  static constexpr std::string_view code = "email";
  bool passes(std::string_view text) const;
  std::array<Param, 0> params() const { return {}; }
};

// At least `min` characters, counted as Unicode code points.
struct MinLength {
  std::uint64_t min;
  static constexpr std::string_view code = "length";
  bool passes(std::string_view text) const;
  std::array<Param, 1> params() const { return {Param{"min", min}}; }
};

// The e-mail domain test alone (labels or address literal), without IDNA.
bool is_plain_email_domain(std::string_view domain);

}  // namespace quellith::validation
