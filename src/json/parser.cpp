// The JSON parser: records, keys, elements, strings, skipping, and fault
// positions. Numbers are in number.cpp.
//
// Positions: a fault found at a byte just read is reported at that byte's
// column; a fault found at a byte only looked at, at the column of that byte;
// at the end of input, at the column of the last byte. Columns count bytes,
// from 1, on 1-based lines. Record faults (a missing or repeated field, too few
// values) are positioned where the reader stops after them.

#include "json/parser.h"

#include <algorithm>

#include "json/describe.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace quellith::json::detail {

// ---- faults -----------------------------------------------------------------

std::string Parser::path_text() const {
  std::string out;
  bool any = false;
  // The bound keeps the reads inside path_ when the depth is beyond kMaxPath; the text then names
  // just the outer segments.
  for (std::size_t i = 0; i < std::min(path_depth_, kMaxPath); ++i) {
    const Segment& s = path_[i];
    if (s.is_index) {
      out += '[';
      out += std::to_string(s.index);
      out += ']';
    } else {
      // A key is set off by a dot unless it comes first, and an index attaches directly, giving
      // texts such as items[2].name.
      if (any) out += '.';
      out += s.key;
    }
    any = true;
  }
  return out;
}

bool Parser::fail_at(Error::Kind kind, std::string_view message, std::size_t index) {
  const std::string_view before = text_.substr(0, index);
  const std::size_t last_lf = before.rfind('\n');
  const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  const std::size_t column = index - line_start;

  std::string text;
  // A parked message takes precedence over the one passed in, and already carries its path.
  if (pending_) {
    text = std::move(pending_message_);
    pending_ = false;
  } else {
    if (!document_ && path_depth_ > 0) {
      text = path_text();
      text += ": ";
    }
    text += message;
  }
  text += " at line ";
  text += std::to_string(line);
  text += " column ";
  text += std::to_string(column);
  error_ = Error{kind, std::move(text)};
  return false;
}

// pos_ counts the bytes consumed, so it names the last one read.
bool Parser::fail_here(Error::Kind kind, std::string_view message) { return fail_at(kind, message, pos_); }

bool Parser::fail_peek(Error::Kind kind, std::string_view message) {
  // One further than pos_ names the byte peeked at; the clamp puts a fault at the end of input on
  // the last byte.
  return fail_at(kind, message, std::min(text_.size(), pos_ + 1));
}

// Parks a message until its position is known. The path is written out now, because path_ may have
// changed by the time position_pending runs. error_ stays untouched until then.
void Parser::fail_unpositioned(std::string message) {
  pending_message_.clear();
  if (!document_ && path_depth_ > 0) {
    pending_message_ = path_text();
    pending_message_ += ": ";
  }
  pending_message_ += message;
  pending_ = true;
}

void Parser::position_pending() {
  // The empty message is a placeholder that fail_at replaces with the parked one. With nothing
  // parked, an error already recorded stays as it is.
  if (pending_) fail_at(Error::Kind::data, {}, pos_);
}

void Parser::missing_field(std::string_view field) {
  fail_unpositioned("missing field `" + std::string(field) + "`");
}

void Parser::duplicate_field(std::string_view field) {
  fail_unpositioned("duplicate field `" + std::string(field) + "`");
}

// With one value present out of two this reads "invalid length 1, expected struct X with 2
// elements", where X stands for `record`.
void Parser::invalid_length(std::size_t present, std::string_view record, std::size_t fields) {
  std::string m = "invalid length " + std::to_string(present) + ", expected struct " + std::string(record) +
                  " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
  fail_unpositioned(std::move(m));
}

// ---- structure --------------------------------------------------------------

int Parser::skip_blanks() {
  // Returns the next byte without consuming it, or a negative value at the end. Callers rely on
  // this to choose between a peek fault and reading on.
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++pos_;
  }
  return peek();
}

bool Parser::enter() {
  // The counter is lowered before the test, so a container that would bring it to 0 is refused.
  // Callers enter before consuming the bracket, which places the fault on the bracket itself.
  if (--remaining_depth_ == 0) return syntax_peek("recursion limit exceeded");
  return true;
}

// Opens a record written as an object or, outside document mode, as an array of its fields. On
// success the bracket is consumed and one level of depth is taken; the matching end_record
// function gives the level back.
Parser::Form Parser::begin_record(std::string_view name) {
  const int c = skip_blanks();
  if (c < 0) {
    syntax_peek("EOF while parsing a value");
    return Form::failed;
  }
  if (c == '[' || c == '{') {
    if (c == '[' && document_) {
      invalid_type("struct " + std::string(name));
      return Form::failed;
    }
    if (!enter()) return Form::failed;
    eat();
    return c == '[' ? Form::array : Form::object;
  }
  invalid_type("struct " + std::string(name));
  return Form::failed;
}

// Moves to the next key and consumes it, but not the colon, which object_colon takes. The closing
// brace is left unread for end_record_object. `first` starts out true and is cleared here. The key
// may be a view into scratch_, so it must be used before another string is read there.
Parser::Step Parser::next_key(bool& first, std::string_view& key) {
  int c = skip_blanks();
  if (c == '}') return Step::end;
  // A comma before the first key is not consumed, and ends below as "key must be a string".
  if (c == ',' && !first) {
    eat();
    c = skip_blanks();
  } else if (c < 0) {
    syntax_peek("EOF while parsing an object");
    return Step::failed;
  } else if (first) {
    first = false;
  } else {
    syntax_peek("expected `,` or `}`");
    return Step::failed;
  }
  if (c == '"') {
    eat();
    return parse_string_view(key) ? Step::value : Step::failed;
  }
  if (c == '}') {
    syntax_peek("trailing comma");
  } else if (c < 0) {
    syntax_peek("EOF while parsing a value");
  } else {
    syntax_peek("key must be a string");
  }
  return Step::failed;
}

bool Parser::object_colon() {
  const int c = skip_blanks();
  if (c == ':') {
    eat();
    return true;
  }
  return syntax_peek(c < 0 ? "EOF while parsing an object" : "expected `:`");
}

// Stops in front of the element or the closing bracket, leaving either unread. A comma before the
// first element is also returned as a value, so the element's own reader reports it.
Parser::Step Parser::next_element(bool& first) {
  int c = skip_blanks();
  if (c == ']') return Step::end;
  if (c == ',' && !first) {
    eat();
    c = skip_blanks();
  } else if (c < 0) {
    syntax_peek("EOF while parsing a list");
    return Step::failed;
  } else if (first) {
    first = false;
  } else {
    syntax_peek("expected `,` or `]`");
    return Step::failed;
  }
  if (c == ']') {
    syntax_peek("trailing comma");
    return Step::failed;
  }
  if (c < 0) {
    syntax_peek("EOF while parsing a value");
    return Step::failed;
  }
  return Step::value;
}

// `ok` tells whether the fields were read without a fault. If not, the closing brace is still
// consumed when it is next, so that a parked fault is positioned just after the record; an error
// already recorded is kept.
bool Parser::end_record_object(bool ok) {
  const int c = skip_blanks();
  if (c == '}') {
    eat();
    if (ok) {
      leave();
      return true;
    }
  } else if (ok) {
    return syntax_peek(c == ',' ? "trailing comma" : c < 0 ? "EOF while parsing an object" : "trailing characters");
  }
  position_pending();
  return false;
}

bool Parser::end_record_array(bool ok) {
  int c = skip_blanks();
  if (c == ']') {
    eat();
    if (ok) {
      leave();
      return true;
    }
  } else if (c == ',') {
    // After good fields, a comma means either a trailing comma or too many values: a third value
    // in a two-field record is blamed as trailing characters. After a fault, moving past the comma
    // and blanks just settles where a parked message is positioned.
    eat();
    c = skip_blanks();
    if (ok) return syntax_peek(c == ']' ? "trailing comma" : "trailing characters");
  } else if (ok) {
    return syntax_peek(c < 0 ? "EOF while parsing a list" : "trailing characters");
  }
  position_pending();
  return false;
}

bool Parser::expect_end() {
  if (skip_blanks() >= 0) return syntax_peek("trailing characters");
  return true;
}

// ---- scalar values ----------------------------------------------------------

bool Parser::parse_ident(std::string_view rest) {
  // The first letter is already consumed by the caller, hence "ull" or "rue". What follows the
  // word is not examined: in truex, the x is left for the next read to reject.
  for (char expected : rest) {
    const int c = next_char();
    if (c < 0) return syntax_here("EOF while parsing a value");
    if (c != static_cast<unsigned char>(expected)) return syntax_here("expected ident");
  }
  return true;
}

bool Parser::invalid_type_found(std::string_view found, std::string_view expected) {
  std::string m = "invalid type: ";
  m += found;
  m += ", expected ";
  m += expected;
  return fail_here(Error::Kind::data, m);
}

// Appends to `out` without clearing it, so a caller that wants this string alone must pass an
// empty one.
bool Parser::read_string(std::string& out) {
  const int c = skip_blanks();
  if (c < 0) return syntax_peek("EOF while parsing a value");
  if (c != '"') return invalid_type("a string");
  eat();
  return parse_string(out);
}

bool Parser::read_bool(bool& out) {
  const int c = skip_blanks();
  if (c < 0) return syntax_peek("EOF while parsing a value");
  if (c == 't') {
    eat();
    // Set before the rest of the word is checked, so the value counts just when the call returns
    // true.
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    eat();
    out = false;
    return parse_ident("alse");
  }
  return invalid_type("a boolean");
}

// True with was_null false means that something else comes next and is still unread, the end of
// input included; the reader called afterwards reports that.
bool Parser::read_null(bool& was_null) {
  was_null = false;
  if (skip_blanks() != 'n') return true;
  eat();
  was_null = true;
  return parse_ident("ull");
}

// Appends to `out`, which keeps the elements read so far, and the one that failed, when the call
// returns false.
bool Parser::read_string_list(std::vector<std::string>& out) {
  int c = skip_blanks();
  if (c < 0) return syntax_peek("EOF while parsing a value");
  if (c != '[') return invalid_type("a sequence");
  if (!enter()) return false;
  eat();
  bool first = true;
  for (std::size_t i = 0;; ++i) {
    const Step step = next_element(first);
    if (step == Step::failed) return false;
    if (step == Step::end) break;
    out.emplace_back();
    // The index is on the path while the element is read, so that a fault names it, and is removed
    // before either outcome is handled.
    push_index(i);
    const bool ok = read_string(out.back());
    pop_path();
    if (!ok) return false;
  }
  skip_blanks();  // the element loop stopped at the closing bracket
  eat();
  leave();
  return true;
}

// ---- skipping ---------------------------------------------------------------

bool Parser::skip_value() {
  // Iterative, with the open containers on a stack of their own, so that any
  // depth is skipped without recursion.
  frames_.clear();
  // Each round skips one scalar or opens one container, then closes containers until another value
  // is due. In [1,{"a":2}] the rounds are the bracket, 1, the brace and 2; after the 2 both
  // containers close in the inner loop and the function returns.
  for (;;) {
    int c = skip_blanks();
    if (c < 0) return syntax_peek("EOF while parsing a value");
    char frame = 0;
    bool opened = false;
    switch (c) {
      case 'n':
        eat();
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!parse_ident("alse")) return false;
        break;
      case '-':
        eat();
        if (!ignore_integer()) return false;
        break;
      case '"':
        eat();
        if (!skip_string()) return false;
        break;
      case '[':
      case '{':
        // Depth is counted in document mode alone; otherwise nesting is bounded just by the memory
        // for frames_.
        if (document_ && !enter()) return false;
        eat();
        frame = static_cast<char>(c);
        opened = true;
        break;
      default:
        if (c >= '0' && c <= '9') {
          if (!ignore_integer()) return false;
          break;
        }
        return syntax_peek("expected value");
    }

    bool accept_comma = true;
    if (opened) {
      // Straight after an opening bracket a comma is not allowed, but a closing bracket or a first
      // value is.
      accept_comma = false;
    } else {
      if (frames_.empty()) return true;
      // The innermost open container is held in `frame` while the separators are read, and goes
      // back on the stack before the next value.
      frame = frames_.back();
      frames_.pop_back();
    }

    for (;;) {
      c = skip_blanks();
      if (c == ',' && accept_comma) {
        eat();
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        eat();
        if (document_) leave();
        if (frames_.empty()) return true;
        // Closing a container completes a value of the one around it, so a comma or another
        // closing bracket may follow.
        frame = frames_.back();
        frames_.pop_back();
        accept_comma = true;
        continue;
      }
      if (c < 0) return syntax_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma) return syntax_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }

    // In an object the key and colon are consumed here, so the next round starts at the value in
    // both kinds of container.
    if (frame == '{') {
      c = skip_blanks();
      if (c < 0) return syntax_peek("EOF while parsing an object");
      if (c != '"') return syntax_peek("key must be a string");
      eat();
      if (!skip_string()) return false;
      c = skip_blanks();
      if (c < 0) return syntax_peek("EOF while parsing an object");
      if (c != ':') return syntax_peek("expected `:`");
      eat();
    }
    frames_.push_back(frame);
  }
}

// ---- strings ----------------------------------------------------------------

std::size_t Parser::scan_plain() const {
  std::size_t i = pos_;
  const std::size_t n = text_.size();
  const char* data = text_.data();
  while (i < n) {
    // Unsigned, because with a signed char the bytes from 0x80 up would be negative and taken for
    // control characters.
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++i;
  }
  return i;
}

// Expects the opening quote to be consumed. Plain runs are copied whole and escapes are decoded
// between them.
bool Parser::parse_string(std::string& out) {
  for (;;) {
    const std::size_t stop = scan_plain();
    out.append(text_.data() + pos_, stop - pos_);
    pos_ = stop;
    if (stop == text_.size()) return syntax_here("EOF while parsing a string");
    const char c = text_[stop];
    ++pos_;
    if (c == '"') {
      // Checked at the closing quote over all of `out`, so invalid bytes are reported at the quote
      // and not where they stand.
      if (!is_valid_utf8(out)) return syntax_here("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      if (!parse_escape(out)) return false;
      continue;
    }
    return syntax_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// Without escapes the result points straight into text_ and nothing is copied. Otherwise pos_ has
// not moved, and the string is read again into scratch_, where the view lasts until scratch_ is
// next changed.
bool Parser::parse_string_view(std::string_view& out) {
  const std::size_t stop = scan_plain();
  if (stop < text_.size() && text_[stop] == '"') {
    out = text_.substr(pos_, stop - pos_);
    pos_ = stop + 1;
    if (!is_valid_utf8(out)) return syntax_here("invalid unicode code point");
    return true;
  }
  scratch_.clear();
  if (!parse_string(scratch_)) return false;
  out = scratch_;
  return true;
}

bool Parser::parse_escape(std::string& out) {
  const int c = next_char();
  switch (c) {
    case -1: return syntax_here("EOF while parsing a string");
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': return parse_unicode_escape(out);
    default: return syntax_here("invalid escape");
  }
}

bool Parser::decode_hex_escape(std::uint32_t& out) {
  if (text_.size() - pos_ < 4) {
    // Moving to the end puts the fault on the last byte. Too few bytes count as EOF even if those
    // present are not hex digits.
    pos_ = text_.size();
    return syntax_here("EOF while parsing a string");
  }
  std::uint32_t n = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    const char c = text_[pos_ + static_cast<std::size_t>(k)];
    int v = hex_digit_value(c);
    if (v < 0) {
      // A bad digit counts as 0 and the loop goes on, so all four bytes are consumed and the fault
      // falls on the fourth.
      v = 0;
      valid = false;
    }
    n = (n << 4) | static_cast<std::uint32_t>(v);
  }
  pos_ += 4;
  if (!valid) return syntax_here("invalid escape");
  out = n;
  return true;
}

bool Parser::parse_unicode_escape(std::string& out) {
  std::uint32_t n = 0;
  if (!decode_hex_escape(n)) return false;
  // A trailing surrogate cannot come first. Other values outside the surrogate range are complete
  // code points and are appended directly.
  if (n >= 0xDC00 && n <= 0xDFFF) return syntax_here("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    utf8_append(out, n);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (const char expected : {'\\', 'u'}) {
    const int c = peek();
    if (c < 0) return syntax_here("EOF while parsing a string");
    // Consumed before the comparison, so a mismatch is reported at the wrong byte itself.
    eat();
    if (c != expected) return syntax_here("unexpected end of hex escape");
  }
  std::uint32_t n2;
  if (!decode_hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return syntax_here("lone leading surrogate in hex escape");
  utf8_append(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

bool Parser::skip_string() {
  // In document mode a skipped string is parsed in full, so bad UTF-8 and unpaired surrogates are
  // faults there; ignore_string lets both pass.
  if (!document_) return ignore_string();
  scratch_.clear();
  return parse_string(scratch_);
}

bool Parser::ignore_string() {
  for (;;) {
    pos_ = scan_plain();
    if (at_end()) return syntax_here("EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      ++pos_;
      if (!ignore_escape()) return false;
      continue;
    }
    // Reported at the byte before the control character, unlike a string that
    // is read.
    return syntax_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

bool Parser::ignore_escape() {
  const int c = next_char();
  switch (c) {
    case -1: return syntax_here("EOF while parsing a string");
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
    case 'u': {
      std::uint32_t n;
      return decode_hex_escape(n);
    }
    default: return syntax_here("invalid escape");
  }
}

}  // namespace quellith::json::detail
