// PBKDF2-HMAC on OpenSSL's SHA-256 / SHA-512 block functions.
//
// For a round U_j = HMAC(P, U_{j-1}) both hashed messages are one key block
// (already absorbed into the precomputed inner/outer states) followed by one
// digest-sized chunk, so each hash is exactly one more compression of a
// block whose padding and bit length never change. Only the first digest
// bytes of that block are rewritten per round. The low-level SHA*_Transform
// functions are deprecated in OpenSSL 3 but remain the only public way to
// drive the compression function directly.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "auth/pbkdf2.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace quellith {
namespace {

struct Sha256 {
  using Ctx = SHA256_CTX;
  using Word = SHA_LONG;
  static constexpr std::size_t block_size = SHA256_CBLOCK;          // 64
  static constexpr std::size_t digest_size = SHA256_DIGEST_LENGTH;  // 32
  static void init(Ctx* c) { SHA256_Init(c); }
  static void update(Ctx* c, const void* p, std::size_t n) { SHA256_Update(c, p, n); }
  static void final(std::uint8_t* out, Ctx* c) { SHA256_Final(out, c); }
  static void transform(Ctx* c, const std::uint8_t* block) { SHA256_Transform(c, block); }
  static void digest(const void* p, std::size_t n, std::uint8_t* out) { SHA256(static_cast<const unsigned char*>(p), n, out); }
};

struct Sha512 {
  using Ctx = SHA512_CTX;
  using Word = SHA_LONG64;
  static constexpr std::size_t block_size = SHA512_CBLOCK;          // 128
  static constexpr std::size_t digest_size = SHA512_DIGEST_LENGTH;  // 64
  static void init(Ctx* c) { SHA512_Init(c); }
  static void update(Ctx* c, const void* p, std::size_t n) { SHA512_Update(c, p, n); }
  static void final(std::uint8_t* out, Ctx* c) { SHA512_Final(out, c); }
  static void transform(Ctx* c, const std::uint8_t* block) { SHA512_Transform(c, block); }
  static void digest(const void* p, std::size_t n, std::uint8_t* out) { SHA512(static_cast<const unsigned char*>(p), n, out); }
};

constexpr std::size_t kWords = 8;  // both digests are eight state words

template <class Word>
void store_big_endian(const Word* words, std::uint8_t* out) {
  for (std::size_t i = 0; i < kWords; ++i) {
    for (std::size_t b = 0; b < sizeof(Word); ++b) {
      out[i * sizeof(Word) + b] = static_cast<std::uint8_t>(words[i] >> (8 * (sizeof(Word) - 1 - b)));
    }
  }
}

template <class Word>
void load_big_endian(const std::uint8_t* in, Word* words) {
  for (std::size_t i = 0; i < kWords; ++i) {
    Word w = 0;
    for (std::size_t b = 0; b < sizeof(Word); ++b) w = (w << 8) | in[i * sizeof(Word) + b];
    words[i] = w;
  }
}

template <class H>
void derive(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t rounds,
            std::span<std::uint8_t> out) {
  using Word = typename H::Word;
  constexpr std::size_t B = H::block_size;
  constexpr std::size_t D = H::digest_size;

  // HMAC key block: keys longer than a block are hashed first.
  std::array<std::uint8_t, B> key{};
  if (password.size() > B) {
    H::digest(password.data(), password.size(), key.data());
  } else if (!password.empty()) {
    std::memcpy(key.data(), password.data(), password.size());
  }
  std::array<std::uint8_t, B> pad;
  typename H::Ctx inner_key, outer_key;
  for (std::size_t i = 0; i < B; ++i) pad[i] = key[i] ^ 0x36;
  H::init(&inner_key);
  H::update(&inner_key, pad.data(), B);
  for (std::size_t i = 0; i < B; ++i) pad[i] = key[i] ^ 0x5c;
  H::init(&outer_key);
  H::update(&outer_key, pad.data(), B);
  OPENSSL_cleanse(key.data(), key.size());
  OPENSSL_cleanse(pad.data(), pad.size());

  // The round block: digest, 0x80, zeros, bit length of (key block + digest).
  alignas(16) std::array<std::uint8_t, B> block{};
  block[D] = 0x80;
  const std::uint64_t bit_length = static_cast<std::uint64_t>(B + D) * 8;
  for (std::size_t i = 0; i < 8; ++i) {
    block[B - 1 - i] = static_cast<std::uint8_t>(bit_length >> (8 * i));
  }

  typename H::Ctx work;
  std::array<Word, kWords> acc;
  std::array<std::uint8_t, D> u;
  std::uint32_t block_index = 1;
  for (std::size_t offset = 0; offset < out.size(); offset += D, ++block_index) {
    // U_1 = HMAC(P, S || INT(i)) through the ordinary update path.
    work = inner_key;
    const std::uint8_t index_be[4] = {static_cast<std::uint8_t>(block_index >> 24),
                                      static_cast<std::uint8_t>(block_index >> 16),
                                      static_cast<std::uint8_t>(block_index >> 8),
                                      static_cast<std::uint8_t>(block_index)};
    H::update(&work, salt.data(), salt.size());
    H::update(&work, index_be, sizeof index_be);
    H::final(u.data(), &work);
    work = outer_key;
    H::update(&work, u.data(), D);
    H::final(u.data(), &work);

    std::memcpy(block.data(), u.data(), D);
    load_big_endian(u.data(), acc.data());

    // U_j for j >= 2: two compressions per round; the accumulator XORs state
    // words, which is the XOR of their big-endian bytes.
    for (std::uint32_t j = 1; j < rounds; ++j) {
      std::memcpy(work.h, inner_key.h, sizeof acc);
      H::transform(&work, block.data());
      store_big_endian(work.h, block.data());
      std::memcpy(work.h, outer_key.h, sizeof acc);
      H::transform(&work, block.data());
      store_big_endian(work.h, block.data());
      for (std::size_t w = 0; w < kWords; ++w) acc[w] ^= work.h[w];
    }

    store_big_endian(acc.data(), u.data());
    std::memcpy(out.data() + offset, u.data(), std::min(D, out.size() - offset));
  }
  OPENSSL_cleanse(&inner_key, sizeof inner_key);
  OPENSSL_cleanse(&outer_key, sizeof outer_key);
  OPENSSL_cleanse(&work, sizeof work);
  OPENSSL_cleanse(block.data(), block.size());
  OPENSSL_cleanse(u.data(), u.size());
  OPENSSL_cleanse(acc.data(), sizeof acc);
}

}  // namespace

void pbkdf2_hmac(Pbkdf2Prf prf, std::string_view password, std::span<const std::uint8_t> salt,
                 std::uint32_t rounds, std::span<std::uint8_t> out) {
  if (prf == Pbkdf2Prf::sha512) {
    derive<Sha512>(password, salt, rounds, out);
  } else {
    derive<Sha256>(password, salt, rounds, out);
  }
}

std::vector<std::uint8_t> pbkdf2_hmac_sha256(std::string_view password, std::span<const std::uint8_t> salt,
                                             std::uint32_t rounds, std::size_t out_len) {
  std::vector<std::uint8_t> out(out_len);
  derive<Sha256>(password, salt, rounds, out);
  return out;
}

std::vector<std::uint8_t> pbkdf2_hmac_sha512(std::string_view password, std::span<const std::uint8_t> salt,
                                             std::uint32_t rounds, std::size_t out_len) {
  std::vector<std::uint8_t> out(out_len);
  derive<Sha512>(password, salt, rounds, out);
  return out;
}

}  // namespace quellith
