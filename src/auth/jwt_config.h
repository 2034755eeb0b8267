#pragma once
// JwtConfig: how access tokens are signed and how long they last; read from
// the environment as part of Config.

#include <cstdint>
#include <string>

namespace quellith {

struct JwtConfig {
  std::string secret;
  std::int64_t access_token_expiry_minutes = 0;
};

}  // namespace quellith
