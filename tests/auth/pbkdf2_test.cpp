// PBKDF2 against published vectors and against OpenSSL's PKCS5_PBKDF2_HMAC.

#include "auth/pbkdf2.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace quellith {
namespace {

// Compares pbkdf2_hmac_sha256 and pbkdf2_hmac_sha512 with results from elsewhere: published
// SHA-256 vectors as hex text, and OpenSSL's output for the same input as raw bytes. The vectors
// are also run through OpenSSL, which confirms the helper that the later comparisons rely on.
// Those cover password lengths around the HMAC block size and random inputs with outputs of
// several blocks. Zero rounds are compared with one round of the same function.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The span does not own the bytes, so the text must outlive it. The callers here pass views of
// string literals, which last for the whole program.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::uint8_t> openssl_pbkdf2(const EVP_MD* md, std::string_view password,
                                         std::span<const std::uint8_t> salt, int rounds, std::size_t out_len) {
  std::vector<std::uint8_t> out(out_len);
  const int done = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                                     static_cast<int>(salt.size()), rounds, md, static_cast<int>(out_len), out.data());
  // EXPECT lets the function go on and return its vector; ASSERT cannot be used in a function that
  // returns a value.
  EXPECT_EQ(done, 1);
  return out;
}

TEST(Pbkdf2, matches_published_sha256_vectors) {
  struct Vector {
    std::string_view password, salt;
    std::uint32_t rounds;
    std::size_t length;
    std::string_view expected;
  };
  // The 64-byte rows need two SHA-256 blocks of 32 bytes, so they also check the block counter and
  // the joining of blocks. The shorter rows use only the first block.
  const Vector vectors[] = {
      {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, 32, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      // RFC 7914 section 11
      {"passwd", "salt", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000, 64,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(std::string(v.password) + "/" + std::string(v.salt) + " c=" + std::to_string(v.rounds));
    EXPECT_EQ(hex(pbkdf2_hmac_sha256(v.password, bytes_of(v.salt), v.rounds, v.length)), v.expected);
    EXPECT_EQ(hex(openssl_pbkdf2(EVP_sha256(), v.password, bytes_of(v.salt), static_cast<int>(v.rounds), v.length)),
              v.expected);
  }
}

TEST(Pbkdf2, equals_openssl_on_block_boundary_passwords) {
  const std::vector<std::uint8_t> salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // 64 bytes is used as the HMAC key directly, 65 is hashed first (SHA-256);
  // 128/129 are the same boundary for SHA-512.
  for (std::size_t length : {0, 1, 63, 64, 65, 127, 128, 129, 300}) {
    const std::string password(length, 'k');
    SCOPED_TRACE(length);
    EXPECT_EQ(pbkdf2_hmac_sha256(password, salt, 3, 32), openssl_pbkdf2(EVP_sha256(), password, salt, 3, 32));
    EXPECT_EQ(pbkdf2_hmac_sha512(password, salt, 3, 64), openssl_pbkdf2(EVP_sha512(), password, salt, 3, 64));
  }
}

TEST(Pbkdf2, equals_openssl_on_random_inputs) {
  // The fixed seed makes a failing case come back on the next run with the same standard library,
  // and the trace gives its number.
  std::mt19937 rng(20240611);
  // Both ends are included. The draw is made as size_t because the standard does not allow
  // character types for this distribution, hence the casts below.
  auto pick = [&](std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng); };
  for (int n = 0; n < 50; ++n) {
    std::string password(pick(0, 150), '\0');
    // Zero bytes can occur anywhere in the password, so an implementation that stopped at the
    // first one would differ from OpenSSL, which is given the length.
    for (auto& c : password) c = static_cast<char>(pick(0, 255));
    std::vector<std::uint8_t> salt(pick(0, 70));
    for (auto& b : salt) b = static_cast<std::uint8_t>(pick(0, 255));
    const auto rounds = static_cast<std::uint32_t>(pick(1, 40));
    // 140 bytes take five SHA-256 blocks (4 * 32 = 128, then 12 more) or three SHA-512 blocks, so
    // a last block that is cut short is covered too.
    const std::size_t length = pick(1, 140);  // several output blocks
    SCOPED_TRACE("case " + std::to_string(n));
    EXPECT_EQ(pbkdf2_hmac_sha256(password, salt, rounds, length),
              openssl_pbkdf2(EVP_sha256(), password, salt, static_cast<int>(rounds), length));
    EXPECT_EQ(pbkdf2_hmac_sha512(password, salt, rounds, length),
              openssl_pbkdf2(EVP_sha512(), password, salt, static_cast<int>(rounds), length));
  }
}

TEST(Pbkdf2, zero_rounds_computes_the_first_round) {
  const auto salt = bytes_of("saltsalt");
  // The first HMAC result is computed before any repetition is counted, so 0 and 1 give the same
  // bytes. The password check relies on this when a stored string says i=0.
  EXPECT_EQ(pbkdf2_hmac_sha256("pw", salt, 0, 32), pbkdf2_hmac_sha256("pw", salt, 1, 32));
}

}  // namespace
}  // namespace quellith
