#pragma once
// Claims and JwtService: signed HS256 access tokens, and their verification
// for the authentication layer.

#include <cstdint>
#include <string>
#include <string_view>

#include "auth/jwt_config.h"
#include "util/result.h"

namespace quellith {

struct Claims {
  std::string sub;
  std::uint64_t exp = 0;
  std::uint64_t iat = 0;
  std::string user_id;
  std::string email;
  std::int32_t token_version = 0;

  // `now_seconds` given so callers and tests control the clock.
  static Claims create(std::string user_id, std::string email, std::int32_t token_version,
                       std::int64_t expiry_minutes, std::uint64_t now_seconds);
};

class JwtService {
 public:
  explicit JwtService(JwtConfig config);

  // The compact token for `claims`, or an error text.
  Result<std::string> generate_tokens(const Claims& claims) const;

  enum class VerifyError { invalid, expired };
  // Checks form, alg HS256, signature (constant time), payload and exp > now.
  Result<Claims, VerifyError> verify(std::string_view token, std::uint64_t now_seconds) const;

  std::int64_t access_token_expiry_minutes() const { return config_.access_token_expiry_minutes; }

 private:
  JwtConfig config_;
};

}  // namespace quellith
