// The compact JSON writer.

#include "json/writer.h"

#include <charconv>

#include "util/utf8.h"

namespace quellith::json {

namespace {

// Appends `text` quoted; answers false, leaving `out` partly written, at the
// first ill-formed UTF-8 sequence.
bool append_quoted_utf8(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // Bytes from run up to i are copied in one append when an escape or the end is reached, so plain
  // stretches are not added byte by byte.
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) return false;
      // The loop's own increment takes the last byte, so a 3-byte sequence adds 2 here and stays
      // in the pending run.
      i += length - 1;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
  return true;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  // The common case needs no repaired copy; on failure the partial output is cut back to start
  // before the second pass.
  if (append_quoted_utf8(out, text)) return;
  // Bytes that are not UTF-8 are never sent: each ill-formed sequence is
  // written as U+FFFD, as the rest of the service shows such text.
  out.resize(start);
  append_quoted_utf8(out, utf8_lossy(text));
}

std::string quote(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

void Writer::begin_object() {
  separate();
  out_ += '{';
  need_comma_ = false;
}

void Writer::end_object() {
  out_ += '}';
  // Whatever follows in the enclosing container now needs a comma first.
  need_comma_ = true;
}

void Writer::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
}

void Writer::end_array() {
  out_ += ']';
  need_comma_ = true;
}

void Writer::key(std::string_view name) {
  // Unlike separate(), this leaves the flag false, so the value lands right after the colon. After
  // {"a":1 a key b appends ,"b": and its value then sets the flag again.
  if (need_comma_) out_ += ',';
  append_quoted(out_, name);
  out_ += ':';
  need_comma_ = false;
}

void Writer::string(std::string_view text) {
  separate();
  append_quoted(out_, text);
}

void Writer::integer(std::int64_t value) {
  separate();
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void Writer::uinteger(std::uint64_t value) {
  separate();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void Writer::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  separate();
  out_ += "null";
}

std::string Writer::take() {
  std::string out = std::move(out_);
  // A moved-from string has unspecified contents, so it is cleared before reuse.
  out_.clear();
  need_comma_ = false;
  return out;
}

}  // namespace quellith::json
