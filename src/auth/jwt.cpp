// Claims and JwtService: HS256 access tokens in compact form, signed with
// the raw bytes of the configured secret, and their verification. The header
// and the claims are written compactly in their fixed key order and read back
// as whole JSON documents.

#include "auth/jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <limits>
#include <tuple>

#include "json/reader.h"
#include "json/writer.h"
#include "util/base64.h"

namespace quellith {
namespace {

// What verification reads of a token's header; other keys are skipped.
struct TokenHeader {
  std::string alg;
  json::KeyGiven crit;  // extensions a verifier would have to understand
};

}  // namespace

template <>
struct json::Record<TokenHeader> {
  static constexpr std::string_view name = "TokenHeader";
  static constexpr auto fields =
      std::make_tuple(json::field("alg", &TokenHeader::alg), json::field("crit", &TokenHeader::crit));
};

// The claims, each exactly once with its JSON type; other keys are skipped.
template <>
struct json::Record<Claims> {
  static constexpr std::string_view name = "Claims";
  static constexpr auto fields = std::make_tuple(
      json::field("sub", &Claims::sub), json::field("exp", &Claims::exp), json::field("iat", &Claims::iat),
      json::field("user_id", &Claims::user_id), json::field("email", &Claims::email),
      json::field("token_version", &Claims::token_version));
};

namespace {

constexpr std::size_t kMacBytes = 32;
constexpr std::string_view kHeader = R"({"typ":"JWT","alg":"HS256"})";

// {"sub":..,"exp":..,"iat":..,"user_id":..,"email":..,"token_version":..}
std::string claims_json(const Claims& claims) {
  json::Writer w(96 + claims.sub.size() + claims.user_id.size() + claims.email.size());
  w.begin_object();
  w.key("sub");
  w.string(claims.sub);
  w.key("exp");
  w.uinteger(claims.exp);
  w.key("iat");
  w.uinteger(claims.iat);
  w.key("user_id");
  w.string(claims.user_id);
  w.key("email");
  w.string(claims.email);
  w.key("token_version");
  w.integer(claims.token_version);
  w.end_object();
  return w.take();
}

// One JSON object whose "alg" is the string "HS256" and which has no "crit"
// key; other keys are ignored.
bool header_is_hs256(std::string_view text) {
  const auto header = json::read_whole<TokenHeader>(text);
  return header && header->alg == "HS256" && !header->crit.given;
}

bool hmac_sha256(std::string_view key, std::string_view data, std::array<unsigned char, kMacBytes>& out) {
  unsigned int length = 0;
  // A non-null key pointer even for an empty secret: HMAC treats a null key as "no key".
  static constexpr unsigned char kNoBytes[1] = {0};
  const void* key_bytes = key.empty() ? static_cast<const void*>(kNoBytes) : key.data();
  const unsigned char* mac = HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()),
                                  reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &length);
  return mac != nullptr && length == kMacBytes;
}

}  // namespace

Claims Claims::create(std::string user_id, std::string email, std::int32_t token_version,
                      std::int64_t expiry_minutes, std::uint64_t now_seconds) {
  // exp = iat + minutes * 60, held to the u64 range: a lifetime that would
  // end before the epoch gives exp 0 (already expired), one past the range
  // gives the largest expiry.
  const __int128 exp = static_cast<__int128>(now_seconds) + static_cast<__int128>(expiry_minutes) * 60;
  constexpr auto kMax = static_cast<__int128>(std::numeric_limits<std::uint64_t>::max());
  Claims claims;
  claims.sub = user_id;
  claims.exp = exp < 0 ? 0 : exp > kMax ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(exp);
  claims.iat = now_seconds;
  claims.user_id = std::move(user_id);
  claims.email = std::move(email);
  claims.token_version = token_version;
  return claims;
}

JwtService::JwtService(std::string secret, std::int64_t access_token_expiry_minutes)
    : secret_(std::move(secret)), access_token_expiry_minutes_(access_token_expiry_minutes) {}

Result<std::string> JwtService::generate_tokens(const Claims& claims) const {
  std::string token = base64::encode_url(kHeader);
  token += '.';
  token += base64::encode_url(claims_json(claims));
  std::array<unsigned char, kMacBytes> mac;
  if (!hmac_sha256(secret_, token, mac)) {
    return err(std::string("Failed to encode access token: HMAC-SHA256 computation failed"));
  }
  token += '.';
  token += base64::encode_url(std::span<const std::uint8_t>(mac.data(), mac.size()));
  return token;
}

Result<Claims, JwtService::VerifyError> JwtService::verify(std::string_view token, std::uint64_t now_seconds) const {
  const auto invalid = [] { return err(VerifyError::invalid); };

  // Compact form: exactly three parts.
  const std::size_t first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return invalid();
  const std::size_t second_dot = token.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos || token.find('.', second_dot + 1) != std::string_view::npos) {
    return invalid();
  }
  const std::string_view header_part = token.substr(0, first_dot);
  const std::string_view payload_part = token.substr(first_dot + 1, second_dot - first_dot - 1);
  const std::string_view signature_part = token.substr(second_dot + 1);

  // Header: alg must be HS256; "none" and every other algorithm are refused.
  auto header = base64::decode_url_to_string(header_part);
  if (!header || !header_is_hs256(*header)) return invalid();

  // Signature over the first two parts, compared in constant time.
  auto signature = base64::decode(signature_part, base64::Alphabet::url, kMacBytes);
  if (!signature || signature->size() != kMacBytes) return invalid();
  std::array<unsigned char, kMacBytes> expected;
  if (!hmac_sha256(secret_, token.substr(0, second_dot), expected)) return invalid();
  if (CRYPTO_memcmp(expected.data(), signature->data(), kMacBytes) != 0) return invalid();

  // Payload: the six claims.
  auto payload = base64::decode_url_to_string(payload_part);
  if (!payload) return invalid();
  auto claims = json::read_whole<Claims>(*payload);
  if (!claims) return invalid();

  if (claims->exp <= now_seconds) return err(VerifyError::expired);
  return std::move(*claims);
}

}  // namespace quellith
