// PasswordService: hashing into "$pbkdf2-sha256$i=600000,l=32$<salt>$<hash>"
// and checking a text against a stored PHC string, with the parameters the
// string itself names.

#include "auth/password.h"

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <vector>

#include "auth/pbkdf2.h"
#include "auth/phc.h"
#include "util/base64.h"
#include "util/secure_random.h"

namespace quellith {
namespace {

// Creates and checks PBKDF2 password strings. Hashing draws a fresh salt, derives the output with
// fixed settings and writes both into a PHC string. Verifying parses such a string, takes rounds,
// length and hash function from it, derives again with the stored salt and compares the bytes.
// Problems with the stored text come back as errors with a context prefix, while a wrong password
// is a plain false.
constexpr std::string_view kAlgorithmSha256 = "pbkdf2-sha256";
constexpr std::string_view kAlgorithmSha512 = "pbkdf2-sha512";
constexpr std::uint32_t kRounds = 600000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kOutputBytes = 32;
// Written into new strings and read back by check_params, so it must state the same numbers as
// kRounds and kOutputBytes; otherwise a new hash would not verify.
constexpr std::string_view kParams = "i=600000,l=32";
constexpr std::size_t kMaxSaltBytes = 64;

constexpr std::string_view kHashContext = "Failed to hash password: ";
constexpr std::string_view kParseContext = "Failed to parse password hash: ";
constexpr std::string_view kVerifyContext = "Password verification failed: ";

struct CheckParams {
  std::uint32_t rounds = kRounds;
  std::size_t output_length = kOutputBytes;
};

// The parameters a stored string names; the hash length must match "l".
Result<CheckParams> check_params(const phc::PhcString& stored) {
  // Reads stored.hash further down without a test, so the caller must have made sure that it is
  // present.
  if (stored.version) return err("invalid algorithm version");
  CheckParams params;
  std::optional<std::uint32_t> length;
  // Absent parameters keep the defaults of 600000 rounds and 32 bytes; if a name is repeated, the
  // last value counts.
  for (const auto& [name, value] : stored.params) {
    if (name == "i") {
      auto rounds = phc::parse_decimal(value);
      if (!rounds) return err(std::move(rounds).error());
      params.rounds = *rounds;
    } else if (name == "l") {
      auto l = phc::parse_decimal(value);
      if (!l) return err(std::move(l).error());
      length = *l;
    } else {
      return err("invalid parameter name");
    }
  }
  if (length) {
    const std::size_t stored_length = stored.hash->size();
    if (stored_length < *length) return err("invalid parameter value: value to short");
    if (stored_length > *length) return err("invalid parameter value: value to long");
    // Equal to the decoded hash size by now, which the PHC reader holds to 10 to 64 bytes, so the
    // stored text cannot ask for a huge buffer.
    params.output_length = *length;
  }
  return params;
}

}  // namespace

Result<std::string> PasswordService::hash_password(std::string_view password) {
  std::array<std::uint8_t, kSaltBytes> salt;
  if (auto filled = fill_secure_random(salt); !filled) {
    return err(std::string(kHashContext) + filled.error());
  }
  std::array<std::uint8_t, kOutputBytes> output;
  pbkdf2_hmac(Pbkdf2Prf::sha256, password, salt, kRounds, output);
  std::string phc = phc::format(kAlgorithmSha256, kParams, base64::encode(salt, base64::Alphabet::standard),
                                base64::encode(output, base64::Alphabet::standard));
  OPENSSL_cleanse(output.data(), output.size());
  return phc;
}

Result<bool> PasswordService::verify_password(std::string_view password, std::string_view stored_text) {
  auto stored = phc::parse(stored_text);
  if (!stored) return err(std::string(kParseContext) + stored.error());
  // A string without salt or hash parses correctly but can match nothing, so it is a mismatch and
  // not an error.
  if (!stored->salt || !stored->hash) return false;

  auto params = check_params(*stored);
  if (!params) return err(std::string(kVerifyContext) + params.error());

  Pbkdf2Prf prf;
  if (stored->algorithm == kAlgorithmSha256) {
    prf = Pbkdf2Prf::sha256;
  } else if (stored->algorithm == kAlgorithmSha512) {
    prf = Pbkdf2Prf::sha512;
  } else {
    return err(std::string(kVerifyContext) + "unsupported algorithm");
  }

  // The PHC reader admits '.' and '-' in a salt, which standard base64 lacks, so decoding can
  // still fail. Its 64-character limit means at most 48 bytes here.
  auto salt = base64::decode(*stored->salt, base64::Alphabet::standard, kMaxSaltBytes);
  if (!salt) return err(std::string(kVerifyContext) + std::string(base64::message(salt.error())));

  std::vector<std::uint8_t> computed(params->output_length);
  pbkdf2_hmac(prf, password, *salt, params->rounds, computed);
  const std::vector<std::uint8_t>& expected = *stored->hash;
  // Lengths are not secret; the bytes are compared without an early exit.
  const bool match =
      computed.size() == expected.size() && CRYPTO_memcmp(computed.data(), expected.data(), computed.size()) == 0;
  // Wiped after the comparison has read it; OPENSSL_cleanse is not optimized away as a plain
  // memset could be.
  OPENSSL_cleanse(computed.data(), computed.size());
  return match;
}

}  // namespace quellith
