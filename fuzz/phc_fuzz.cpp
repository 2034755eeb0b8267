// PHC reader and checker on arbitrary text. Input: "<password>\n<stored
// string>" (no newline: the whole input is the stored string). Strings whose
// round count would exceed kMaxRounds are read but not checked, so a run
// stays fast; the count is worked out here, from the reader's answer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "auth/password.h"
#include "auth/phc.h"

namespace {

constexpr std::uint32_t kMaxRounds = 1000;
constexpr std::uint32_t kDefaultRounds = 600000;

// The rounds the checker would run: the last readable "i", else the default.
std::uint32_t rounds_of(const quellith::phc::PhcString& phc) {
  std::uint32_t rounds = kDefaultRounds;
  for (const auto& [name, value] : phc.params) {
    if (name != "i") continue;
    auto parsed = quellith::phc::parse_decimal(value);
    if (!parsed) return 0;  // the checker stops at this value
    rounds = *parsed;
  }
  return rounds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view password = newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
  const std::string_view stored = newline == std::string_view::npos ? input : input.substr(newline + 1);

  auto phc = quellith::phc::parse(stored);
  if (!phc) {
    // An unreadable string must be reported as such by the service too.
    auto verified = quellith::PasswordService::verify_password(password, stored);
    if (verified || !verified.error().starts_with("Failed to parse password hash: ")) std::abort();
    return 0;
  }
  if (phc->hash && (phc->hash->size() < 10 || phc->hash->size() > 64)) std::abort();
  if (rounds_of(*phc) > kMaxRounds) return 0;

  auto verified = quellith::PasswordService::verify_password(password, stored);
  if (!verified && !verified.error().starts_with("Password verification failed: ")) std::abort();
  return 0;
}
