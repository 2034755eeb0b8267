// The e-mail and minimum-length rules.

#include "validation/rules.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "util/utf8.h"

namespace quellith::validation {
namespace {

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_local_char(char c) {
  if (is_alnum(c)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '/':
    case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}': case '~': case '.':
      return true;
    default:
      return false;
  }
}

bool is_label(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (!is_alnum(label.front()) || !is_alnum(label.back())) return false;
  for (char c : label) {
    if (!is_alnum(c) && c != '-') return false;
  }
  return true;
}

bool is_labels(std::string_view domain) {
  for (;;) {
    const std::size_t dot = domain.find('.');
    if (!is_label(domain.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    domain.remove_prefix(dot + 1);
  }
}

bool is_address_literal(std::string_view domain) {
  if (domain.size() < 3 || domain.front() != '[' || domain.back() != ']') return false;
  const std::string inside(domain.substr(1, domain.size() - 2));
  for (char c : inside) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.') return false;
  }
  // inet_pton reads a C string: the check above has ruled out a NUL inside.
  unsigned char buf[16];
  return inet_pton(AF_INET, inside.c_str(), buf) == 1 || inet_pton(AF_INET6, inside.c_str(), buf) == 1;
}

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};

}  // namespace

bool is_plain_email_domain(std::string_view domain) { return is_labels(domain) || is_address_literal(domain); }

bool Email::passes(std::string_view text) const {
  const std::size_t at = text.rfind('@');
  if (text.empty() || at == std::string_view::npos) return false;
  const std::string_view local = text.substr(0, at);
  const std::string_view domain = text.substr(at + 1);
  if (utf8_length(local) > 64 || utf8_length(domain) > 255) return false;
  if (local.empty()) return false;
  for (char c : local) {
    if (!is_local_char(c)) return false;
  }
  if (is_plain_email_domain(domain)) return true;

  // Perhaps an internationalised name: test its ASCII form. The IDNA library
  // reads C strings, so a NUL would cut the domain short; U+0000 is no
  // character of a domain name anyway, so the conversion could only fail.
  if (domain.find('\0') != std::string_view::npos) return false;
  const std::string input(domain);
  char* raw = nullptr;
  if (idn2_to_ascii_8z(input.c_str(), &raw, IDN2_NONTRANSITIONAL) != IDN2_OK) return false;
  const std::unique_ptr<char, Idn2Free> ascii(raw);
  return is_labels(ascii.get()) || is_address_literal(ascii.get());
}

bool MinLength::passes(std::string_view text) const { return utf8_length(text) >= min; }

}  // namespace quellith::validation
