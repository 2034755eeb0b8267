// Config::from_env: loads `.env` silently, then reads the six variables in
// order; the first bad value ends the read with its fixed error text.
#include "config/config.h"

#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include "util/dotenv.h"
#include "util/utf8.h"

namespace quellith {
namespace {

// The variable's value when it is set and valid UTF-8, otherwise nothing.
std::optional<std::string> read_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string read_var_or(const char* name, std::string_view fallback) {
  return read_var(name).value_or(std::string(fallback));
}

// Parses a whole decimal text into T, digit by digit, so that the first
// offending character or the first overflow decides the error.
template <class T>
Result<T> parse_integer(std::string_view text) {
  if (text.empty()) return err("cannot parse integer from empty string");
  bool negative = false;
  std::size_t i = 0;
  if (text[0] == '+') {
    i = 1;
  } else if (text[0] == '-' && std::numeric_limits<T>::is_signed) {
    negative = true;
    i = 1;
  }
  if (i == text.size()) return err("invalid digit found in string");
  T value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return err("invalid digit found in string");
    const T digit = static_cast<T>(c - '0');
    if (negative) {
      if (value < (std::numeric_limits<T>::min() + digit) / 10) return err("number too small to fit in target type");
      value = static_cast<T>(value * 10 - digit);
    } else {
      if (value > (std::numeric_limits<T>::max() - digit) / 10) return err("number too large to fit in target type");
      value = static_cast<T>(value * 10 + digit);
    }
  }
  return value;
}

}  // namespace

Result<Config> Config::from_env() {
  // Variables already set win, so this changes nothing that start-up loaded.
  (void)dotenv::load();

  Config config;
  config.server.host = read_var_or("SERVER_HOST", "0.0.0.0");

  Result<std::uint16_t> port = parse_integer<std::uint16_t>(read_var_or("SERVER_PORT", "8000"));
  if (!port) return err(std::move(port).error());
  config.server.port = *port;

  config.database.uri = read_var_or("MONGODB_URI", kDefaultMongoUri);
  config.database.database_name = read_var_or("MONGODB_DATABASE", "quellith");

  std::optional<std::string> secret = read_var("JWT_SECRET");
  if (!secret) return err("JWT_SECRET must be set");
  config.jwt.secret = std::move(*secret);

  Result<std::int64_t> minutes = parse_integer<std::int64_t>(read_var_or("JWT_ACCESS_TOKEN_EXPIRY_MINUTES", "15"));
  if (!minutes) return err(std::move(minutes).error());
  config.jwt.access_token_expiry_minutes = *minutes;

  return config;
}

}  // namespace quellith
