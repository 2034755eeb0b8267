// UTF-8 validation, decoding, lossy repair and lower-casing.

#include "util/utf8.h"

#include "util/unicode_tables.h"

namespace quellith {
namespace {

// Checks the sequence starting at `pos`. Answers its length when it is well
// formed; otherwise 0, with `subpart` set to the length of its maximal valid
// prefix (at least 1), which the lossy decoder replaces as one unit.
std::size_t sequence_at(std::string_view s, std::size_t pos, std::size_t& subpart) {
  const auto byte = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(s[i]); };
  const unsigned b0 = byte(pos);
  subpart = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong two-byte forms and 80 to BF are continuation bytes, so
  // these first bytes end in the last branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // E0 followed by less than A0 would be an overlong form of a code point below U+0800; ED
    // followed by more than 9F would be a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    // F0 needs at least 90 next to reach U+10000, and F4 at most 8F to stay within U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= s.size()) return 0;
    const unsigned b = byte(pos + k);
    const unsigned min = k == 1 ? lo : 0x80;
    const unsigned max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    // Counts the bytes accepted so far: E2 82 41 fails at k = 2 with subpart 2, so the lossy
    // decoder replaces E2 82 and reads 41 afresh.
    subpart = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    // Runs of ASCII are the common case.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t subpart;
    const std::size_t len = sequence_at(text, pos, subpart);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  std::size_t subpart;
  return sequence_at(text, pos, subpart);
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::uint32_t utf8_decode(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) -> std::uint32_t {
    // A byte past the end reads as a continuation byte with no payload bits, so a cut-off sequence
    // decodes without reading out of bounds, though pos may then end beyond the text.
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0x80;
  };
  const std::uint32_t b0 = byte(pos);
  if (b0 < 0x80) {
    pos += 1;
    return b0;
  }
  if (b0 < 0xE0) {
    // For C3 A9 this is (03 << 6) | 29 = E9.
    const std::uint32_t cp = ((b0 & 0x1F) << 6) | (byte(pos + 1) & 0x3F);
    pos += 2;
    return cp;
  }
  if (b0 < 0xF0) {
    const std::uint32_t cp = ((b0 & 0x0F) << 12) | ((byte(pos + 1) & 0x3F) << 6) | (byte(pos + 2) & 0x3F);
    pos += 3;
    return cp;
  }
  const std::uint32_t cp = ((b0 & 0x07) << 18) | ((byte(pos + 1) & 0x3F) << 12) | ((byte(pos + 2) & 0x3F) << 6) |
                           (byte(pos + 3) & 0x3F);
  pos += 4;
  return cp;
}

// The size of cp alone picks the form, without a check for surrogates or values above U+10FFFF, so
// the caller must pass a valid code point.
void utf8_append(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t subpart;
    const std::size_t len = sequence_at(bytes, pos, subpart);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // subpart is at least 1, so the loop moves on even when the first byte is bad.
      pos += subpart;
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

namespace {

constexpr std::uint32_t kCapitalSigma = 0x03A3;

// Whether, walking from `pos` backwards (or forwards), the first character that
// is not case-ignorable exists and is cased.
bool cased_before(std::string_view text, std::size_t pos) {
  while (pos > 0) {
    std::size_t start = pos - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // Decoding advances its position argument, so it gets a copy; start is still needed for the
    // next step back.
    std::size_t at = start;
    const std::uint32_t cp = utf8_decode(text, at);
    if (!unicode::is_case_ignorable(cp)) return unicode::is_cased(cp);
    pos = start;
  }
  return false;
}

// pos is the caller's position just after the sigma, passed by value, so looking ahead does not
// move the caller.
bool cased_after(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const std::uint32_t cp = utf8_decode(text, pos);
    if (!unicode::is_case_ignorable(cp)) return unicode::is_cased(cp);
  }
  return false;
}

}  // namespace

std::string utf8_to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const std::uint32_t cp = utf8_decode(text, pos);
    // This lower case is two code points, which the one-to-one table behind simple_lower cannot
    // express.
    if (cp == 0x0130) {
      out += "i\xCC\x87";  // i, combining dot above
    } else if (cp == kCapitalSigma) {
      // Decoding has moved pos past the sigma, so start and pos enclose it and it is not examined
      // itself. A sigma after a cased letter with none following becomes U+03C2; one standing
      // alone has nothing cased before it and becomes U+03C3.
      const bool final = cased_before(text, start) && !cased_after(text, pos);
      utf8_append(out, final ? 0x03C2 : 0x03C3);
    } else {
      utf8_append(out, unicode::simple_lower(cp));
    }
  }
  return out;
}

}  // namespace quellith
