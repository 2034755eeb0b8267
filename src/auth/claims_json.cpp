// Compact writer and strict reader for the token header and claims. The
// reader takes RFC 8259 JSON only: one value, well-formed UTF-8 in strings,
// escapes checked (no lone surrogates), nesting bounded, nothing after the
// value but blanks. It never throws and never reads past its input.

#include "auth/claims_json.h"

#include <cstdint>
#include <limits>

#include "json/writer.h"
#include "util/utf8.h"

namespace quellith::claims_json {
namespace {

// Turns Claims into JSON text and reads such text back through a recursive-descent parser that
// moves one position over the input. header_is_hs256 and read() each hand Parser::object a
// callback that gets the decoded key and must consume the value from that same parser; keys they
// do not know go to skip_value. Numbers come back as token text and are range-checked afterwards
// by to_u64 and to_i32. A document is accepted once at_end has also found nothing left, so a true
// result from object alone is not enough.
constexpr int kMaxDepth = 128;

// Holds a view, so the text must outlive the parser and the tokens taken from number(). When a
// string, number or container fails, position and depth stay where the failure struck, so the
// parser must be abandoned.
class Parser {
 public:
  explicit Parser(std::string_view in) : in_(in) {}

  void blanks() {
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool at_end() {
    blanks();
    return pos_ == in_.size();
  }
  // Moves past blanks even when the answer is false, but leaves `c` itself unread, so a caller can
  // choose a branch by the next character.
  bool peek(char c) {
    blanks();
    return pos_ < in_.size() && in_[pos_] == c;
  }
  bool take(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }

  // A string; its decoded text into `out` when given.
  bool string(std::string* out) {
    // Decoded text is appended to `out` without clearing it, so callers pass an empty string.
    if (!take('"')) return false;
    while (pos_ < in_.size()) {
      // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and fail
      // the control-character test below.
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x80) {
        if (out) *out += static_cast<char>(c);
        ++pos_;
      } else if (!utf8_sequence(out)) {
        return false;
      }
    }
    return false;
  }

  // The text of a number token (RFC 8259 grammar).
  bool number(std::string_view* token) {
    blanks();
    const std::size_t start = pos_;
    if (pos_ < in_.size() && in_[pos_] == '-') ++pos_;
    if (pos_ >= in_.size()) return false;
    // A leading zero ends the integer part: for "01" the token is "0", and the "1" left behind
    // makes the caller's search for ',' or '}' fail.
    if (in_[pos_] == '0') {
      ++pos_;
    } else if (digit()) {
      while (digit()) ++pos_;
    } else {
      return false;
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (!digit()) return false;
      while (digit()) ++pos_;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digit()) return false;
      while (digit()) ++pos_;
    }
    if (token) *token = in_.substr(start, pos_ - start);
    return true;
  }

  // Checks a value in full while discarding it, so malformed text under an ignored key still fails
  // the document. Duplicate keys inside skipped objects are accepted.
  bool skip_value() {
    blanks();
    if (pos_ >= in_.size()) return false;
    switch (in_[pos_]) {
      case '"': return string(nullptr);
      case '{': return object([this](std::string_view) { return skip_value(); });
      case '[': return array();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number(nullptr);
    }
  }

  // An object; `member(key)` must consume the member's value.
  template <class Member>
  bool object(Member&& member) {
    if (!take('{')) return false;
    // Objects and arrays share this counter, which bounds the recursion through skip_value. The
    // outermost object counts as 1, so 128 nested containers pass and the 129th fails.
    if (++depth_ > kMaxDepth) return false;
    if (!take('}')) {
      do {
        std::string key;
        if (!string(&key) || !take(':') || !member(std::string_view(key))) return false;
      } while (take(','));
      if (!take('}')) return false;
    }
    --depth_;
    return true;
  }

 private:
  bool digit() const { return pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9'; }

  // Does not look at what follows the word; in "truex" the "x" is left for the caller, which finds
  // no ',' or closing bracket.
  bool literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool array() {
    if (!take('[')) return false;
    if (++depth_ > kMaxDepth) return false;
    if (!take(']')) {
      do {
        if (!skip_value()) return false;
      } while (take(','));
      if (!take(']')) return false;
    }
    --depth_;
    return true;
  }

  bool hex4(std::uint32_t* value) {
    // pos_ never passes the end, so the subtraction cannot wrap.
    if (in_.size() - pos_ < 4) return false;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = in_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    *value = v;
    return true;
  }

  bool escape(std::string* out) {
    ++pos_;  // the backslash
    if (pos_ >= in_.size()) return false;
    const char c = in_[pos_++];
    char plain = 0;
    switch (c) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        std::uint32_t cp;
        if (!hex4(&cp)) return false;
        // A leading surrogate consumes its partner in the branch below, so a trailing one met here
        // has no pair.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // lone trailing surrogate
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low;
          if (in_.substr(pos_, 2) != "\\u") return false;
          pos_ += 2;
          if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) utf8_append(*out, cp);
        return true;
      }
      default: return false;
    }
    if (out) *out += plain;
    return true;
  }

  // One well-formed multi-byte UTF-8 character (no overlongs, no surrogates).
  bool utf8_sequence(std::string* out) {
    const std::size_t length = utf8_sequence_length(in_, pos_);
    if (length == 0) return false;
    if (out) out->append(in_.substr(pos_, length));
    pos_ += length;
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// A non-negative integer token without sign, fraction or exponent.
bool to_u64(std::string_view token, std::uint64_t* value) {
  if (token.empty() || token[0] == '-') return false;
  std::uint64_t v = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v * 10 + d cannot wrap. With v = 1844674407370955161, d = 5
    // gives exactly the largest value and passes, while d = 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  *value = v;
  return true;
}

// Parses the magnitude as unsigned and applies the sign last; negating in 64 bits lets -2147483648
// through, whose magnitude does not fit an int32.
bool to_i32(std::string_view token, std::int32_t* value) {
  const bool negative = !token.empty() && token[0] == '-';
  std::uint64_t magnitude;
  if (!to_u64(negative ? token.substr(1) : token, &magnitude)) return false;
  if (negative) {
    if (magnitude == 0 || magnitude > 2147483648ull) return false;  // "-0" is not an integer token
    *value = static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  } else {
    if (magnitude > 2147483647ull) return false;
    *value = static_cast<std::int32_t>(magnitude);
  }
  return true;
}

}  // namespace

// Satisfies header_is_hs256: "alg" is HS256 and there is no "crit". The view refers to a string
// literal, so it stays valid for the whole run.
std::string_view header() { return R"({"typ":"JWT","alg":"HS256"})"; }

std::string write(const Claims& claims) {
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

bool header_is_hs256(std::string_view json) {
  Parser parser(json);
  bool alg_seen = false;
  bool alg_ok = false;
  bool crit = false;
  const bool parsed = parser.object([&](std::string_view key) {
    if (key == "alg") {
      // A repeated "alg" fails the document, so the result never depends on which copy wins.
      if (alg_seen) return false;
      alg_seen = true;
      // A non-string "alg" is still parsed, but alg_ok stays false and the header is refused at
      // the end.
      if (!parser.peek('"')) return parser.skip_value();
      std::string alg;
      if (!parser.string(&alg)) return false;
      alg_ok = alg == "HS256";
      return true;
    }
    if (key == "crit") crit = true;  // extensions we would have to understand
    return parser.skip_value();
  });
  return parsed && parser.at_end() && alg_ok && !crit;
}

std::optional<Claims> read(std::string_view json) {
  Parser parser(json);
  Claims claims;
  unsigned seen = 0;
  // Gives each field one bit and fails on its second use. It runs before the value is parsed, so a
  // repeat cannot append to a string already read.
  const auto once = [&](unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
  };
  const bool parsed = parser.object([&](std::string_view key) {
    std::string_view token;
    if (key == "sub") return once(1) && parser.string(&claims.sub);
    if (key == "exp") return once(2) && parser.number(&token) && to_u64(token, &claims.exp);
    if (key == "iat") return once(4) && parser.number(&token) && to_u64(token, &claims.iat);
    if (key == "user_id") return once(8) && parser.string(&claims.user_id);
    if (key == "email") return once(16) && parser.string(&claims.email);
    if (key == "token_version") return once(32) && parser.number(&token) && to_i32(token, &claims.token_version);
    return parser.skip_value();
  });
  // 63 is 1+2+4+8+16+32, all six bits set; a missing field leaves a gap and gives nullopt.
  if (!parsed || !parser.at_end() || seen != 63) return std::nullopt;
  return claims;
}

}  // namespace quellith::claims_json
