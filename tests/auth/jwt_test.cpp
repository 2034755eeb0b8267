// Access tokens: exact bytes against an independent HMAC and Base64, the
// expiry arithmetic, and what verification accepts and refuses.

#include "auth/jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <limits>
#include <string>

namespace quellith {
namespace {

using VerifyError = JwtService::VerifyError;

// Checks the access-token service from outside. The helpers build a token by hand: b64url and hmac
// go through OpenSSL, payload writes the claims as text and sign joins the parts. Generated tokens
// are compared with such a token byte for byte. For verification, sign also puts a matching
// signature on bad headers and claims, so that a refusal comes from the content and not from the
// signature. The current time is an argument too, so results do not depend on the clock.
constexpr std::uint64_t kNow = 1700000000;
const std::string kSecret = "test-secret";
const std::string kId = "65a1b2c3d4e5f60718293a4b";

// Base64url without padding through OpenSSL's encoder, not the service's.
std::string b64url(std::string_view bytes) {
  // The encoder writes four characters for every started group of three bytes and then a NUL,
  // hence the extra byte: one input byte needs 4 + 1 = 5.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL, so this cuts it off before the padding is stripped
  // from the end.
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string hmac(std::string_view key, std::string_view data) {
  unsigned char mac[32];
  unsigned int length = 0;
  // An empty view may carry a null pointer; the empty literal keeps the key pointer non-null with
  // length 0.
  HMAC(EVP_sha256(), key.empty() ? "" : key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &length);
  return std::string(reinterpret_cast<char*>(mac), length);
}

// Neither part is checked to be JSON, so a test can sign broken text as easily as good text.
std::string sign(std::string_view header_json, std::string_view payload_json, std::string_view secret = kSecret) {
  const std::string input = b64url(header_json) + "." + b64url(payload_json);
  return input + "." + b64url(hmac(secret, input));
}

// The order of the members matters, because the exact-bytes test compares the encoded header as
// well.
constexpr std::string_view kHeader = R"({"typ":"JWT","alg":"HS256"})";

// Both arguments are pasted in as raw JSON, so a test can pass a quoted string, a fraction or a
// number out of range. The defaults match claims created at kNow with a lifetime of 15 minutes and
// token version 3.
std::string payload(std::string_view exp = "1700000900", std::string_view token_version = "3") {
  return R"({"sub":")" + kId + R"(","exp":)" + std::string(exp) + R"(,"iat":1700000000,"user_id":")" + kId +
         R"(","email":"a@example.com","token_version":)" + std::string(token_version) + "}";
}

JwtService service(std::string secret = kSecret) { return JwtService(std::move(secret), 15); }

TEST(Claims, expiry_is_issue_time_plus_the_lifetime) {
  const auto claims = Claims::create(kId, "a@example.com", 7, 15, kNow);
  EXPECT_EQ(claims.iat, kNow);
  // The lifetime is given in minutes and the claims count seconds: 15 * 60 = 900.
  EXPECT_EQ(claims.exp - claims.iat, 900u);
  EXPECT_EQ(claims.sub, kId);
  EXPECT_EQ(claims.user_id, kId);
  EXPECT_EQ(claims.email, "a@example.com");
  EXPECT_EQ(claims.token_version, 7);
  EXPECT_EQ(Claims::create(kId, "", 0, 60, kNow).exp, kNow + 3600);
}

TEST(Claims, expiry_is_held_to_the_unsigned_range) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(Claims::create(kId, "", 0, -1, kNow).exp, kNow - 60);
  // 30000000 minutes are 1800000000 seconds, more than kNow, so the difference would be negative
  // and is held at 0.
  EXPECT_EQ(Claims::create(kId, "", 0, -30000000, kNow).exp, 0u);  // before the epoch
  // At both ends of the signed range, the minutes times 60 no longer fit in 64 bits; the expiry
  // must stop at 0 or at the maximum instead of wrapping round.
  EXPECT_EQ(Claims::create(kId, "", 0, std::numeric_limits<std::int64_t>::min(), kNow).exp, 0u);
  EXPECT_EQ(Claims::create(kId, "", 0, std::numeric_limits<std::int64_t>::max(), kNow).exp, kMax);
  EXPECT_EQ(Claims::create(kId, "", 0, 0, kNow).exp, kNow);
}

TEST(JwtService, writes_the_exact_token_bytes) {
  Claims claims = Claims::create(kId, "a@example.com", 3, 15, kNow);
  auto token = service().generate_tokens(claims);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, sign(kHeader, payload()));
  // A literal prefix pins the header's encoding without relying on the b64url helper.
  EXPECT_TRUE(token->starts_with("eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9."));
  EXPECT_EQ(*service().generate_tokens(claims), *token);  // same claims, same token
}

TEST(JwtService, escapes_strings_in_the_payload) {
  Claims claims = Claims::create(kId, "q\"b\\s/\n\x01\xc3\xa9", -5, 15, kNow);
  const std::string expected_payload = R"({"sub":")" + kId + R"(","exp":1700000900,"iat":1700000000,"user_id":")" +
                                       kId + R"(","email":"q\"b\\s/\n\u0001)" "\xc3\xa9" R"(","token_version":-5})";
  EXPECT_EQ(*service().generate_tokens(claims), sign(kHeader, expected_payload));
  auto verified = service().verify(*service().generate_tokens(claims), kNow);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->email, claims.email);
}

TEST(JwtService, signs_with_the_raw_secret_bytes_of_any_length) {
  // The empty secret is the lower limit, 200 bytes exceed the 64-byte block of HMAC-SHA256, and
  // the last one resembles Base64, so decoding it before use would change the signature.
  for (const std::string& secret : {std::string(), std::string(200, 'z'), std::string("b64?==")}) {
    Claims claims = Claims::create(kId, "a@example.com", 3, 15, kNow);
    auto token = service(secret).generate_tokens(claims);
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, sign(kHeader, payload(), secret));
    EXPECT_TRUE(service(secret).verify(*token, kNow));
  }
}

TEST(JwtService, verifies_its_own_tokens) {
  const auto claims = Claims::create(kId, "a@example.com", 42, 15, kNow);
  auto verified = service().verify(*service().generate_tokens(claims), kNow);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->sub, claims.sub);
  EXPECT_EQ(verified->exp, claims.exp);
  EXPECT_EQ(verified->iat, claims.iat);
  EXPECT_EQ(verified->user_id, claims.user_id);
  EXPECT_EQ(verified->email, claims.email);
  EXPECT_EQ(verified->token_version, 42);
}

TEST(JwtService, expiry_is_strictly_after_now) {
  const std::string token = sign(kHeader, payload("1700000900"));
  // One second before the expiry the token still holds; at the very second it no longer does.
  EXPECT_TRUE(service().verify(token, 1700000899));
  auto at_exp = service().verify(token, 1700000900);
  // Stops the test here if the token was accepted, since there would be no error to read below.
  ASSERT_FALSE(at_exp);
  EXPECT_EQ(at_exp.error(), VerifyError::expired);
  EXPECT_EQ(service().verify(token, 1800000000).error(), VerifyError::expired);
  // An expired token with a bad signature is invalid, not expired.
  EXPECT_EQ(service("other").verify(token, 1800000000).error(), VerifyError::invalid);
}

TEST(JwtService, refuses_headers_other_than_hs256) {
  const std::string p = payload();
  const std::string good_input = b64url(kHeader) + "." + b64url(p);
  // Apart from the first, which has an empty signature, these carry a matching HMAC, so the header
  // alone must cause the refusal. A repeated alg, a crit member even when null, and a lone
  // surrogate in a member that is otherwise ignored are each enough.
  const std::string cases[] = {
      b64url(R"({"alg":"none","typ":"JWT"})") + "." + b64url(p) + ".",
      sign(R"({"alg":"none","typ":"JWT"})", p),
      sign(R"({"typ":"JWT","alg":"HS512"})", p),
      sign(R"({"typ":"JWT","alg":"hs256"})", p),
      sign(R"({"typ":"JWT","alg":"RS256"})", p),
      sign(R"({"typ":"JWT"})", p),
      sign(R"({"alg":256})", p),
      sign(R"({"alg":"HS256","alg":"HS256"})", p),
      sign(R"({"alg":"HS256","crit":["exp"]})", p),
      sign(R"({"alg":"HS256","crit":null})", p),
      sign(R"({"alg":"HS256","kid":"\ud800"})", p),
      sign(R"(["HS256"])", p),
      sign(R"({"alg":"HS256"} x)", p),
      sign("", p),
  };
  for (const auto& token : cases) {
    auto verified = service().verify(token, kNow);
    ASSERT_FALSE(verified) << token;
    EXPECT_EQ(verified.error(), VerifyError::invalid) << token;
  }
  // Other header keys are ignored.
  EXPECT_TRUE(service().verify(sign(R"({"alg":"HS256"})", p), kNow));
  // White space around the object, nested values in an unknown member and another typ do not
  // matter as long as alg is right.
  EXPECT_TRUE(service().verify(sign(R"( {"kid":{"a":[1,2.5e3,null]},"alg":"HS256","typ":"at+jwt"} )", p), kNow));
}

TEST(JwtService, refuses_bad_signatures_and_tampering) {
  const std::string token = sign(kHeader, payload());
  const std::size_t second_dot = token.rfind('.');
  std::string flipped = token;
  // Changes the fifth signature character, whose six bits all count. The last of the 43 characters
  // would be a poor choice: 43 * 6 = 258 bits hold only 256 of signature, so two of its bits carry
  // nothing.
  flipped[second_dot + 5] = flipped[second_dot + 5] == 'A' ? 'B' : 'A';
  // Raises the token version from 3 to 4 but keeps the signature made for 3.
  const std::string tampered =
      b64url(kHeader) + "." + b64url(payload("1700000900", "4")) + token.substr(second_dot);
  const std::string cases[] = {
      flipped,
      tampered,
      sign(kHeader, payload(), "other-secret"),
      token.substr(0, token.size() - 1),                                   // shorter signature
      token + "AA",                                                        // longer signature
      token.substr(0, second_dot + 1),                                     // empty signature
  };
  for (const auto& t : cases) {
    auto verified = service().verify(t, kNow);
    ASSERT_FALSE(verified) << t;
    EXPECT_EQ(verified.error(), VerifyError::invalid) << t;
  }
}

TEST(JwtService, refuses_malformed_compact_forms) {
  const std::string token = sign(kHeader, payload());
  const std::size_t first_dot = token.find('.');
  const std::size_t second_dot = token.rfind('.');
  // Header, payload and signature each appear once with a padding sign added, which the compact
  // form does not allow even though ordinary Base64 does.
  const std::string cases[] = {
      "",
      ".",
      "..",
      token.substr(0, second_dot),                                   // two parts
      token + ".",                                                    // four parts
      token + "." + token.substr(second_dot + 1),
      "*" + token.substr(1),                                          // not base64url
      token.substr(0, first_dot) + "=" + token.substr(first_dot),     // padding in the header
      token + "=",                                                    // padding in the signature
      " " + token,
      token + " ",
      "Bearer " + token,
      b64url(kHeader) + "." + b64url(payload()) + "=." + token.substr(second_dot + 1),
  };
  for (const auto& t : cases) {
    auto verified = service().verify(t, kNow);
    ASSERT_FALSE(verified) << t;
    EXPECT_EQ(verified.error(), VerifyError::invalid) << t;
  }
}

TEST(JwtService, reads_exactly_the_six_claims) {
  const std::string sub = R"("sub":")" + kId + R"(")";
  const std::string user = R"("user_id":")" + kId + R"(")";
  // Leaves out sub, exp and token_version, so that a case can omit, repeat or mistype one of them.
  const std::string rest = R"("iat":1700000000,)" + user + R"(,"email":"a@example.com")";
  // The expiry times that are valid numbers lie after kNow, so none of these is refused for age.
  // 2147483648 and 18446744073709551616 are one past the largest 32-bit signed and 64-bit unsigned
  // values, and 1.0 is refused although its value is whole. Where payload() loses its first
  // character, the opening brace, a member is being put in front of the usual claims.
  const std::string refused[] = {
      "{" + sub + R"(,"iat":1,)" + user + R"(,"email":"e","token_version":1})",  // no exp
      R"({"exp":1800000000,"iat":1,)" + user + R"(,"email":"e","token_version":1})",  // no sub
      "{" + sub + R"(,"exp":1800000000,)" + user + R"(,"email":"e","token_version":1})",  // no iat
      "{" + sub + R"(,"exp":1800000000,"iat":1,"email":"e","token_version":1})",  // no user_id
      "{" + sub + R"(,"exp":1800000000,"iat":1,)" + user + R"(,"token_version":1})",  // no email
      "{" + sub + R"(,"exp":1800000000,)" + rest + "}",  // no token_version
      payload("1700000900", "2147483648"),
      payload("1700000900", "-2147483649"),
      payload("1700000900", "1.0"),
      payload("1700000900", "\"3\""),
      payload("1700000900", "null"),
      payload("\"1700000900\""),
      payload("1700000900.0"),
      payload("17000009e2"),
      payload("-1"),
      payload("18446744073709551616"),
      "{" + sub + R"(,"exp":1800000000,"exp":1800000000,)" + rest + R"(,"token_version":1})",
      "{" + sub + R"(,"sub":"x","exp":1800000000,)" + rest + R"(,"token_version":1})",
      R"({"sub":7,"exp":1800000000,)" + rest + R"(,"token_version":1})",
      payload() + "x",
      "[" + payload() + "]",
      R"({"sub":"\ud800",)" + payload().substr(1),
      "{\"sub\":\"\xff\"," + payload().substr(1),
      "{\"sub\":\"a\nb\"," + payload().substr(1),
      // The array form of the claims, and faults inside claims that are skipped.
      "[\"" + kId + R"(",1800000000,1,")" + kId + R"(","e",1])",
      R"({"nbf":"\udc00",)" + payload().substr(1),
      R"({"nbf":{"k":"\ud800x"},)" + payload().substr(1),
      "{\"nbf\":[\"\xc0\xaf\"]," + payload().substr(1),
      "{\"n\xff\":1," + payload().substr(1),
  };
  for (const auto& p : refused) {
    // Signing inside the loop gives every case a matching signature.
    auto verified = service().verify(sign(kHeader, p), kNow);
    ASSERT_FALSE(verified) << p;
    EXPECT_EQ(verified.error(), VerifyError::invalid) << p;
  }

  // The outermost values that still fit are accepted, the counterpart of the cases above that lie
  // one step beyond.
  auto boundary = service().verify(sign(kHeader, payload("18446744073709551615", "-2147483648")), kNow);
  ASSERT_TRUE(boundary);
  EXPECT_EQ(boundary->exp, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(boundary->token_version, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(service().verify(sign(kHeader, payload("1700000900", "2147483647")), kNow)->token_version,
            std::numeric_limits<std::int32_t>::max());

  // Keys that are not claims are ignored, in any order and nesting.
  const std::string extra = R"( {"nbf":"x","token_version":9,"aud":[{"k":[]}],"email":"\u00e9\ud83d\ude00",)" +
                            user + R"(,"iat":5,"exp":1800000000,)" + sub + "} ";
  auto read = service().verify(sign(kHeader, extra), kNow);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->token_version, 9);
  // The first escape becomes C3 A9; the surrogate pair joins into one code point of four bytes.
  EXPECT_EQ(read->email, "\xc3\xa9\xf0\x9f\x98\x80");
  // An issue time far before now is accepted and handed back unchanged.
  EXPECT_EQ(read->iat, 5u);
}

TEST(JwtService, survives_deep_nesting) {
  // The brackets are never closed, so the text is invalid in any case; what counts is that
  // verification answers instead of running out of stack, for the payload here and for the header
  // below.
  const std::string deep = R"({"x":)" + std::string(100000, '[') + "}";
  EXPECT_EQ(service().verify(sign(kHeader, deep), kNow).error(), VerifyError::invalid);
  EXPECT_EQ(service().verify(sign(std::string(100000, '{'), payload()), kNow).error(), VerifyError::invalid);
}

TEST(JwtService, bounds_nesting_at_128_levels) {
  // The outer object is the first level.
  const auto nested = [](std::size_t levels) {
    // The object itself takes one level, so nested(128) holds 127 arrays inside it. The usual
    // claims follow the nested member, so the token is valid apart from its depth.
    return R"({"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "," + payload().substr(1);
  };
  EXPECT_TRUE(service().verify(sign(kHeader, nested(128)), kNow));
  EXPECT_EQ(service().verify(sign(kHeader, nested(129)), kNow).error(), VerifyError::invalid);
  // The header has the same limit: 127 arrays and the object make 128 levels, and one more array
  // is refused.
  const std::string header_128 = R"({"alg":"HS256","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  const std::string header_129 = R"({"alg":"HS256","x":)" + std::string(128, '[') + std::string(128, ']') + "}";
  EXPECT_TRUE(service().verify(sign(header_128, payload()), kNow));
  EXPECT_EQ(service().verify(sign(header_129, payload()), kNow).error(), VerifyError::invalid);
}

}  // namespace
}  // namespace quellith
