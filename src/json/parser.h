#pragma once
// The streaming JSON parser under json::read: one pass over the input, no
// document tree, no exceptions. It offers the steps a record reader takes
// (open a record, next key, next element, scalar values, skip a value, close)
// and words every fault, with its line and column, the way the common strict
// JSON deserializers word them. The first fault ends the parse.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quellith::json {

struct Error {
  enum class Kind { syntax, data } kind;
  std::string message;
};

namespace detail {

class Parser {
 public:
  enum class Form { object, array, failed };
  enum class Step { value, end, failed };

  // How a text is read. A request body is read the way the common strict
  // deserializers read it: a record as an object or an array, faults inside a
  // field prefixed with its path, skipped values checked for their grammar
  // only, at most 127 open containers. A document (a token's header or
  // payload) is one object whose every part is checked: skipped strings too
  // must be valid UTF-8 without lone surrogate escapes, and skipped values
  // count towards a bound of 128 open containers. Its faults name no path.
  enum class Mode { request, document };

  explicit Parser(std::string_view text, Mode mode = Mode::request)
      : text_(text),
        document_(mode == Mode::document),
        remaining_depth_(1 + (document_ ? kDocumentDepth : kRequestDepth)) {}

  // Records. `name` as "LoginRequest".
  Form begin_record(std::string_view name);
  // Object form: the next key (decoded; valid until the next string is read),
  // or the end of the object. `first` starts true for each object.
  Step next_key(bool& first, std::string_view& key);
  bool object_colon();
  // Array form: whether another element follows, or the array ends. `first`
  // starts true for each array.
  Step next_element(bool& first);
  // Closes the record; `ok` is false when a fault is pending. Answers whether
  // the record was read.
  bool end_record_object(bool ok);
  bool end_record_array(bool ok);

  // Faults found by the record reader itself, positioned when it closes.
  void missing_field(std::string_view field);
  void duplicate_field(std::string_view field);
  void invalid_length(std::size_t present, std::string_view record, std::size_t fields);

  // Values.
  bool read_string(std::string& out);
  bool read_bool(bool& out);
  bool read_u64(std::uint64_t& out);
  bool read_i64(std::int64_t& out);
  bool read_i32(std::int32_t& out);
  bool read_string_list(std::vector<std::string>& out);
  // Consumes a null if one stands here (an absent optional value).
  bool read_null(bool& was_null);
  // Skips one well-formed value of any kind (and, for a request, any depth).
  bool skip_value();

  // Whether only blanks follow the value read.
  bool expect_end();

  // Path of the value being read, for fault messages.
  void push_key(std::string_view key) { push({key, 0, false}); }
  void push_index(std::size_t index) { push({{}, index, true}); }
  void pop_path() { --path_depth_; }
  // Keeps a copy of an undeclared key, so that its path outlives the scratch.
  std::string_view hold_key(std::string_view key) {
    held_key_.assign(key);
    return held_key_;
  }

  Error take_error() { return std::move(error_); }

 private:
  struct Segment {
    std::string_view key;
    std::size_t index;
    bool is_index;
  };
  // Records nest at most a list in a field, so a few segments suffice; deeper
  // paths keep their first segments.
  static constexpr std::size_t kMaxPath = 8;
  // Open containers allowed at once.
  static constexpr int kRequestDepth = 127;
  static constexpr int kDocumentDepth = 128;
  void push(Segment s) {
    if (path_depth_ < kMaxPath) path_[path_depth_] = s;
    ++path_depth_;
  }
  struct Number {
    enum class Kind { u64, i64, f64 } kind;
    std::uint64_t u;
    std::int64_t i;
    double f;
  };

  // Input access.
  bool at_end() const { return pos_ >= text_.size(); }
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  int peek_or_null() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : 0; }
  int next_char() { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : -1; }
  void eat() { ++pos_; }
  int skip_blanks();

  // Faults. "here" is the last byte read, "peek" the byte looked at.
  bool fail_here(Error::Kind kind, std::string_view message);
  bool fail_peek(Error::Kind kind, std::string_view message);
  bool syntax_here(std::string_view message) { return fail_here(Error::Kind::syntax, message); }
  bool syntax_peek(std::string_view message) { return fail_peek(Error::Kind::syntax, message); }
  void fail_unpositioned(std::string message);
  void position_pending();
  bool fail_at(Error::Kind kind, std::string_view message, std::size_t index);
  std::string path_text() const;

  // Pieces of values.
  bool parse_ident(std::string_view rest);
  bool invalid_type(std::string_view expected);
  bool invalid_type_found(std::string_view found, std::string_view expected);
  bool parse_integer(bool positive, Number& out);
  bool parse_number(bool positive, std::uint64_t significand, Number& out);
  bool parse_long_integer(bool positive, std::uint64_t significand, double& out);
  bool parse_decimal(bool positive, std::uint64_t significand, int exponent_before, double& out);
  bool parse_decimal_overflow(bool positive, std::uint64_t significand, int exponent, double& out);
  bool parse_exponent(bool positive, std::uint64_t significand, int starting_exp, double& out);
  bool parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exp, double& out);
  bool f64_from_parts(bool positive, std::uint64_t significand, int exponent, double& out);
  bool read_number(Number& out, std::string_view expected);
  bool ignore_integer();
  bool ignore_decimal();
  bool ignore_exponent();

  // Strings; the opening quotation mark has been read.
  bool parse_string(std::string& out);
  bool parse_string_view(std::string_view& out);  // borrowed when free of escapes
  bool parse_escape(std::string& out);
  bool parse_unicode_escape(std::string& out);
  bool decode_hex_escape(std::uint32_t& out);
  bool ignore_string();
  bool ignore_escape();
  bool skip_string();  // as the mode checks it
  std::size_t scan_plain() const;

  bool enter();  // nesting limit: fails when remaining_depth_ runs out
  void leave() { ++remaining_depth_; }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool document_;
  int remaining_depth_;
  Segment path_[kMaxPath] = {};
  std::size_t path_depth_ = 0;
  std::string scratch_;
  std::string held_key_;
  std::vector<char> frames_;  // open containers of a skipped value
  bool pending_ = false;      // a fault waits for its position
  std::string pending_message_;
  Error error_{Error::Kind::syntax, {}};
};

}  // namespace detail
}  // namespace quellith::json
