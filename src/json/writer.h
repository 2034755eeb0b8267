#pragma once
// The compact JSON writer: no blanks between tokens, keys in the order they
// are written, integers exact, texts escaped minimally (quotation mark,
// backslash and control characters; everything else, non-ASCII included,
// as is; an ill-formed UTF-8 sequence as U+FFFD, so the output is always
// UTF-8). Commas are placed by the writer.
//
//   json::Writer w;
//   w.begin_object(); w.key("error"); w.string("user not found"); w.end_object();
//   std::string body = w.take();  // {"error":"user not found"}

#include <cstdint>
#include <string>
#include <string_view>

namespace quellith::json {

class Writer {
 public:
  Writer() = default;
  explicit Writer(std::size_t reserve) { out_.reserve(reserve); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  void string(std::string_view text);
  void integer(std::int64_t value);
  void uinteger(std::uint64_t value);
  void boolean(bool value);
  void null();

  // The text written so far; the writer is empty afterwards.
  std::string take();

 private:
  void separate() {
    if (need_comma_) out_ += ',';
    need_comma_ = true;
  }

  std::string out_;
  bool need_comma_ = false;
};

// `text` as a JSON string, quotation marks included.
std::string quote(std::string_view text);

// Appends `text` as a JSON string to `out`.
void append_quoted(std::string& out, std::string_view text);

}  // namespace quellith::json
