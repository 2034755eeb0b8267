// JwtService::verify on arbitrary text, and on tokens with the service's
// own header and a valid signature around fuzzed payload bytes (so the
// claims reader is reached). A payload that verifies must survive a second
// trip through generate_tokens and verify unchanged.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/jwt.h"
#include "util/base64.h"

namespace {

const std::string kSecret = "fuzz-secret";
constexpr std::uint64_t kNow = 1700000000;

std::string signed_token(std::string_view payload) {
  std::string token = quellith::base64::encode_url(std::string_view(R"({"typ":"JWT","alg":"HS256"})"));
  token += '.';
  token += quellith::base64::encode_url(payload);
  unsigned char mac[32];
  unsigned int length = 0;
  HMAC(EVP_sha256(), kSecret.data(), static_cast<int>(kSecret.size()),
       reinterpret_cast<const unsigned char*>(token.data()), token.size(), mac, &length);
  token += '.';
  token += quellith::base64::encode_url(std::span<const std::uint8_t>(mac, length));
  return token;
}

bool same(const quellith::Claims& a, const quellith::Claims& b) {
  return a.sub == b.sub && a.exp == b.exp && a.iat == b.iat && a.user_id == b.user_id && a.email == b.email &&
         a.token_version == b.token_version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quellith::JwtService service(kSecret, 15);
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  (void)service.verify(input, kNow);

  auto verified = service.verify(signed_token(input), kNow);
  if (verified) {
    auto again = service.generate_tokens(*verified);
    if (!again) std::abort();
    auto reread = service.verify(*again, kNow);
    if (!reread || !same(*reread, *verified)) std::abort();
  }
  return 0;
}
