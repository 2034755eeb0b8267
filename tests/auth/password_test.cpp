// PasswordService: the hash format, checking against stored strings made
// elsewhere (OpenSSL), and every reader and checker message.

#include "auth/password.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "util/base64.h"

namespace quellith {
namespace {

// Writes password hashes through PasswordService, checks them again, and compares the results with
// strings whose hash comes straight from OpenSSL, so a mistake shared by writing and checking
// would still show. stored() joins an algorithm name, a parameter text, kSalt and a hash from
// derive(); the text and the rounds and length really used are separate arguments, so a test can
// state one and compute with the other. A readable string that does not match answers false, while
// one that cannot be read or used answers an error. The tests share only constants and can run in
// any order.
constexpr std::string_view kPrefix = "$pbkdf2-sha256$i=600000,l=32$";

// The text carries no '=' padding: 16 bytes are 128 bits and become 22 characters, 32 bytes become
// 43. The field positions used below rest on these lengths.
std::string b64(const std::vector<std::uint8_t>& bytes) { return base64::encode(bytes, base64::Alphabet::standard); }

std::vector<std::uint8_t> derive(const EVP_MD* md, std::string_view password, const std::vector<std::uint8_t>& salt,
                                 int rounds, std::size_t length) {
  std::vector<std::uint8_t> out(length);
  // OpenSSL answers 1 on success. This is EXPECT and not ASSERT because ASSERT leaves the function
  // with a bare return, which does not compile in a function that returns a vector.
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                              static_cast<int>(salt.size()), rounds, md, static_cast<int>(length), out.data()),
            1);
  return out;
}

// Raw bytes: derive() takes them as they are, and only the stored string holds their Base64 form.
const std::vector<std::uint8_t> kSalt = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                         0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};

// A stored string made by OpenSSL, with the given fields.
std::string stored(std::string_view algorithm, std::string_view params, const EVP_MD* md, std::string_view password,
                   int rounds, std::size_t length) {
  std::string out = "$" + std::string(algorithm);
  // Empty params drop the whole field together with its '$'. Writing the '$' alone would leave an
  // empty field between two separators.
  if (!params.empty()) out += "$" + std::string(params);
  return out + "$" + b64(kSalt) + "$" + b64(derive(md, password, kSalt, rounds, length));
}

// isalnum is defined only for unsigned char values and EOF, so a negative char has to be cast
// first. '=' is not accepted, so a padded field would fail the test.
bool is_b64_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; }

TEST(PasswordService, writes_95_character_phc_strings_with_fresh_salts) {
  auto first = PasswordService::hash_password("correct horse");
  auto second = PasswordService::hash_password("correct horse");
  ASSERT_TRUE(first && second);
  for (const std::string& phc : {*first, *second}) {
    // 29 characters of prefix, 22 of salt, one '$' and 43 of hash make 95. It is an ASSERT because
    // the fixed indexes below need the full length.
    ASSERT_EQ(phc.size(), 95u) << phc;
    EXPECT_TRUE(phc.starts_with(kPrefix)) << phc;
    EXPECT_EQ(phc[29 + 22], '$') << phc;
    for (std::size_t i = 29; i < phc.size(); ++i) {
      // Index 51 is 29 + 22, the '$' between salt and hash, and the one character after the prefix
      // that is not Base64.
      if (i != 51) {
        EXPECT_TRUE(is_b64_char(phc[i])) << phc;
      }
    }
  }
  // The password is the same in both calls, so the strings can differ only through their salts.
  // Both must still verify, since the checker takes the salt from the string.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(PasswordService::verify_password("correct horse", *first).value(), true);
  EXPECT_EQ(PasswordService::verify_password("correct horse", *second).value(), true);

  // The hash field is PBKDF2-HMAC-SHA256 over the raw salt bytes.
  auto salt = base64::decode(std::string_view(*first).substr(29, 22), base64::Alphabet::standard);
  ASSERT_TRUE(salt);
  EXPECT_EQ(salt->size(), 16u);
  // The hash starts at 52, right after the '$' at 51. Deriving it again from the decoded salt
  // shows that the salt goes into the hash as 16 raw bytes and not as its 22 characters of text.
  EXPECT_EQ(std::string_view(*first).substr(52), b64(derive(EVP_sha256(), "correct horse", *salt, 600000, 32)));
}

TEST(PasswordService, nothing_is_trimmed_or_folded) {
  auto empty = PasswordService::hash_password("");
  auto secret = PasswordService::hash_password("Secret");
  // An empty password is hashed like any other and gives no error.
  ASSERT_TRUE(empty && secret);
  EXPECT_EQ(PasswordService::verify_password("", *empty).value(), true);
  EXPECT_EQ(PasswordService::verify_password("", *secret).value(), false);
  EXPECT_EQ(PasswordService::verify_password("secret", *secret).value(), false);
  // One trailing space is enough for a mismatch. The answer is a plain false, not an error,
  // because the stored string itself is in order.
  EXPECT_EQ(PasswordService::verify_password("Secret ", *secret).value(), false);
}

TEST(PasswordService, checks_with_the_parameters_of_the_stored_string) {
  struct Case {
    std::string name;
    // Owns its text, because stored() returns a temporary. The password can be a view, since the
    // rows fill it from string literals.
    std::string phc;
    std::string_view password;
    bool expected;
  };
  // The parameters are read from the string and not taken from the defaults. With "i=7,l=32,i=3"
  // the hash is made with 3 rounds and must match, so the last i counts. Without l the length is
  // 32, for SHA-512 as well: the 32-byte hash matches, and a 64-byte hash without l answers false,
  // not an error. A string that ends before its salt or its hash can still be read, and also
  // answers false.
  const Case cases[] = {
      {"1000 rounds", stored("pbkdf2-sha256", "i=1000,l=32", EVP_sha256(), "pw", 1000, 32), "pw", true},
      {"1000 rounds, wrong text", stored("pbkdf2-sha256", "i=1000,l=32", EVP_sha256(), "pw", 1000, 32), "pW", false},
      {"one round", stored("pbkdf2-sha256", "i=1", EVP_sha256(), "pw", 1, 32), "pw", true},
      {"zero rounds as one", stored("pbkdf2-sha256", "i=0", EVP_sha256(), "pw", 1, 32), "pw", true},
      {"later value counts", stored("pbkdf2-sha256", "i=7,l=32,i=3", EVP_sha256(), "pw", 3, 32), "pw", true},
      {"sha512", stored("pbkdf2-sha512", "i=1000,l=64", EVP_sha512(), "pw", 1000, 64), "pw", true},
      {"sha512 without l", stored("pbkdf2-sha512", "i=5", EVP_sha512(), "pw", 5, 32), "pw", true},
      {"sha512 wrong text", stored("pbkdf2-sha512", "i=1000,l=64", EVP_sha512(), "pw", 1000, 64), "p", false},
      {"l of 20", stored("pbkdf2-sha256", "i=2,l=20", EVP_sha256(), "pw", 2, 20), "pw", true},
      {"64-byte hash without l", stored("pbkdf2-sha256", "i=2", EVP_sha256(), "pw", 2, 64), "pw", false},
      {"no salt, no hash", "$pbkdf2-sha256$i=600000,l=32", "pw", false},
      {"salt but no hash", "$pbkdf2-sha256$i=1,l=32$" + b64(kSalt), "pw", false},
  };
  for (const auto& c : cases) {
    auto verified = PasswordService::verify_password(c.password, c.phc);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(verified) << c.name << ": " << verified.error();
    EXPECT_EQ(*verified, c.expected) << c.name;
  }
}

TEST(PasswordService, string_without_parameters_uses_600000_rounds_and_32_bytes) {
  auto phc = PasswordService::hash_password("pw");
  ASSERT_TRUE(phc);
  // Position 29 is the first salt character, so the prefix with its i and l is cut off and the
  // salt and hash stay as written. The hash was made with 600000 rounds and 32 bytes, so it can
  // match only if the checker falls back to the same numbers.
  const std::string bare = "$pbkdf2-sha256$" + phc->substr(29);
  EXPECT_EQ(PasswordService::verify_password("pw", bare).value(), true);
}

TEST(PasswordService, answers_every_reader_and_checker_message) {
  const std::string salt = b64(kSalt);                                   // 22 characters
  const std::string hash = b64(std::vector<std::uint8_t>(32, 0xab));     // 43 characters
  // Starts with its own '$', so a row can put it directly after the algorithm or after the
  // parameters.
  const std::string tail = "$" + salt + "$" + hash;
  // The prefix tells which stage refused the string. The reader runs first and covers field order,
  // lengths, allowed characters, the value of v and the Base64 form of the hash.
  const std::string parse = "Failed to parse password hash: ";
  // The checker sees only strings that the reader let through. It refuses unknown names and
  // algorithms, a v, values of i and l that are not proper numbers, and salts that are not Base64.
  // So "v=01" fails in the reader, but "i=0600" in the checker.
  const std::string check = "Password verification failed: ";
  struct Case {
    std::string phc;
    std::string message;
  };
  // Many rows sit just past a limit. A value of 65 characters is too long; "a=" with 126 digits
  // makes a field of 128, and the field limit is reported before the value's own length.
  // 4294967296 is 2^32, one more than 32 bits hold. A hash of 87 characters would decode to 65
  // bytes. The salt "abc." is long enough and uses characters the reader allows, so only the
  // checker's Base64 decoding stops it. A non-ASCII character is reported whole, with both its
  // bytes.
  const Case cases[] = {
      {"", parse + "password hash string missing field"},
      {"pbkdf2-sha256" + tail, parse + "password hash string missing field"},
      {"$", parse + "invalid parameter name"},
      {"$PBKDF2-sha256" + tail, parse + "invalid parameter name"},
      {"$" + std::string(33, 'a') + tail, parse + "invalid parameter name"},
      {"$pbkdf2-sha256$I=1" + tail, parse + "invalid parameter name"},
      {"$pbkdf2-sha256$i=1,=2" + tail, parse + "invalid parameter name"},
      {"$pbkdf2-sha256$i=1," + tail, parse + "invalid parameter name"},
      {"$pbkdf2-sha256$i=1,x=2" + tail, check + "invalid parameter name"},
      {"$pbkdf2-sha256$a=" + std::string(126, '1') + tail, parse + "maximum number of parameters reached"},
      {"$pbkdf2-sha256$i=1,l" + tail, parse + "invalid parameter value: value malformed"},
      {"$pbkdf2-sha256$i=1=2" + tail, parse + "invalid parameter value: value malformed"},
      {"$pbkdf2-sha256$v=" + tail, parse + "invalid parameter value: value malformed"},
      {"$pbkdf2-sha256$i=,l=32" + tail, check + "invalid parameter value: value malformed"},
      {"$pbkdf2-sha256$l=" + tail, check + "invalid parameter value: value malformed"},
      {"$pbkdf2-sha256$i=" + std::string(65, '1') + tail, parse + "invalid parameter value: value to long"},
      {"$pbkdf2-sha256$l=32$" + salt + "$" + b64(std::vector<std::uint8_t>(40, 1)),
       check + "invalid parameter value: value to long"},
      {"$pbkdf2-sha256$l=33" + tail, check + "invalid parameter value: value to short"},
      {"$pbkdf2-sha256$i=1%" + tail, parse + "invalid parameter value: contains invalid character: '%'"},
      {"$pbkdf2-sha256$i=\xc3\xa9" + tail, parse + "invalid parameter value: contains invalid character: '\xc3\xa9'"},
      {"$pbkdf2-sha256$v=1a" + tail, parse + "invalid parameter value: contains invalid character: 'a'"},
      {"$pbkdf2-sha256$i=1e3" + tail, check + "invalid parameter value: contains invalid character: 'e'"},
      {"$pbkdf2-sha256$l=3.2" + tail, check + "invalid parameter value: contains invalid character: '.'"},
      {"$pbkdf2-sha256$v=01" + tail, parse + "invalid parameter value: value format is invalid"},
      {"$pbkdf2-sha256$v=4294967296" + tail, parse + "invalid parameter value: value format is invalid"},
      {"$pbkdf2-sha256$i=0600" + tail, check + "invalid parameter value: value format is invalid"},
      {"$pbkdf2-sha256$i=4294967296" + tail, check + "invalid parameter value: value format is invalid"},
      {"$pbkdf2-sha256$i=1$abc$" + hash, parse + "salt invalid: value to short"},
      {"$pbkdf2-sha256$i=1$$" + hash, parse + "salt invalid: value to short"},
      {"$pbkdf2-sha256$", parse + "salt invalid: value to short"},
      {"$pbkdf2-sha256$i=1$" + std::string(65, 'a') + "$" + hash, parse + "salt invalid: value to long"},
      {"$pbkdf2-sha256$i=1$ab_cd$" + hash, parse + "salt invalid: contains invalid character: '_'"},
      {"$pbkdf2-sha256$i=1$abc\xc3\xa9$" + hash, parse + "salt invalid: contains invalid character: '\xc3\xa9'"},
      {"$pbkdf2-sha256$i=1$" + salt + "$" + hash + "=", parse + "invalid Base64 encoding"},
      {"$pbkdf2-sha256$i=1$" + salt + "$" + hash.substr(0, 42) + "-", parse + "invalid Base64 encoding"},
      {"$pbkdf2-sha256$i=1$" + salt + "$" + std::string(87, 'A'), parse + "invalid Base64 length"},
      {"$pbkdf2-sha256$i=1$abc.$" + hash, check + "invalid Base64 encoding"},
      {"$pbkdf2-sha256$i=1$abcde$" + hash, check + "invalid Base64 encoding"},
      {"$pbkdf2-sha256$i=1$" + salt + "$" + b64(std::vector<std::uint8_t>(9, 1)),
       parse + "output size too short, expected at least 10 bytes"},
      {"$pbkdf2-sha256$i=1$" + salt + "$", parse + "output size too short, expected at least 10 bytes"},
      {"$pbkdf2-sha256$i=1" + tail + "$", parse + "password hash string contains trailing characters"},
      {"$pbkdf2-sha256$v=19$i=1" + tail, check + "invalid algorithm version"},
      {"$pbkdf2-sha256$v=19" + tail, check + "invalid algorithm version"},
      {"$argon2id$i=1" + tail, check + "unsupported algorithm"},
      {"$pbkdf2$i=1" + tail, check + "unsupported algorithm"},
  };
  for (const auto& c : cases) {
    auto verified = PasswordService::verify_password("pw", c.phc);
    // A row that is wrongly accepted prints which answer it got. The inner test keeps *verified
    // from being read when there is no value.
    ASSERT_FALSE(verified) << c.phc << " answered " << (verified ? (*verified ? "true" : "false") : "");
    EXPECT_EQ(verified.error(), c.message) << c.phc;
  }
}

TEST(PasswordService, reads_a_parameter_field_of_127_characters) {
  // 127 characters: read; the unknown name then fails the check, not the reader.
  const std::string phc = "$pbkdf2-sha256$a=" + std::string(61, '1') + ",b=" + std::string(61, '1') + "$" +
                          b64(kSalt) + "$" + b64(std::vector<std::uint8_t>(32, 1));
  // "a=" and 61 digits are 63 characters, ",b=" and 61 more are 64, together 127. Two parameters
  // are needed because a single value that long would break the limit of 64 characters per value.
  auto verified = PasswordService::verify_password("pw", phc);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "Password verification failed: invalid parameter name");
}

}  // namespace
}  // namespace quellith
