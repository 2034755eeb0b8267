#pragma once
// PasswordService: PBKDF2-HMAC-SHA256 PHC strings for passwords and recovery
// phrases. Stateless and blocking (600000 rounds): callers run it on the
// compute pool, never on an I/O thread.

#include <string>
#include <string_view>

#include "util/result.h"

namespace quellith {

class PasswordService {
 public:
  // "$pbkdf2-sha256$i=600000,l=32$<salt>$<hash>"; error "Failed to hash password: ..."
  static Result<std::string> hash_password(std::string_view password);
  // true on match, false on mismatch; errors "Failed to parse password hash: ..."
  // or "Password verification failed: ...".
  static Result<bool> verify_password(std::string_view password, std::string_view phc);
};

}  // namespace quellith
