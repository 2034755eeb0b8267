// PHC string reader. Fields are split on "$"; a version field ("v=", no ",")
// and a parameter field (holds "=") are optional, then the salt and the
// hash. Each failure carries the message that the password check passes on.

#include "auth/phc.h"

#include "util/base64.h"

namespace quellith::phc {
namespace {

// Splits a PHC string into algorithm, version, parameters, salt and hash, and joins such parts
// back into text. parse pulls fields from Fields one by one and decides by content whether a field
// is a version, parameters or the salt, so the order of its steps is the grammar. The hash is
// decoded to bytes here, while the salt is only checked and stays encoded. The first failing check
// ends the parse and its message is returned, so reordering checks changes which error callers
// see.
constexpr std::size_t kMaxIdentLength = 32;
constexpr std::size_t kMaxValueLength = 64;
constexpr std::size_t kMaxParamsLength = 127;
constexpr std::size_t kMinSaltLength = 4;
constexpr std::size_t kMaxSaltLength = 64;
constexpr std::size_t kMinOutputBytes = 10;
constexpr std::size_t kMaxOutputBytes = 64;

constexpr std::string_view kValueMalformed = "invalid parameter value: value malformed";
constexpr std::string_view kValueTooLong = "invalid parameter value: value to long";
constexpr std::string_view kValueFormat = "invalid parameter value: value format is invalid";

// Narrower than the value set below: no upper case, '.', '/' or '+'.
bool is_ident_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_value_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '+';
}

// The whole character that begins at `at`: a well-formed UTF-8 sequence, or
// the single byte when the bytes there are not one.
std::string_view character_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  // Falls back to one byte when the lead byte promises more than the text holds, which also keeps
  // the loop in range.
  if (length == 1 || at + length > text.size()) return text.substr(at, 1);
  for (std::size_t i = 1; i < length; ++i) {
    // Continuation bytes have the form 10xxxxxx. For "é" (C3 A9) the second byte passes and both
    // go into the message.
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return text.substr(at, 1);
  }
  return text.substr(at, length);
}

std::string invalid_character(std::string_view context, std::string_view text, std::size_t at) {
  std::string message(context);
  message += "contains invalid character: '";
  message += character_at(text, at);
  message += "'";
  return message;
}

// Also applied to the algorithm name, which therefore reports "invalid parameter name" too.
Result<void> check_ident(std::string_view name) {
  if (name.empty() || name.size() > kMaxIdentLength) return err("invalid parameter name");
  for (char c : name) {
    if (!is_ident_char(c)) return err("invalid parameter name");
  }
  return ok;
}

// An empty value passes; parse_decimal is what refuses it where a number is needed.
Result<void> check_value(std::string_view value) {
  if (value.size() > kMaxValueLength) return err(std::string(kValueTooLong));
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!is_value_char(value[i])) return err(invalid_character("invalid parameter value: ", value, i));
  }
  return ok;
}

Result<std::vector<std::pair<std::string_view, std::string_view>>> parse_params(std::string_view field) {
  if (field.size() > kMaxParamsLength) return err("maximum number of parameters reached");
  std::vector<std::pair<std::string_view, std::string_view>> params;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = field.find(',', start);
    // On the last pair `comma` is npos, which as a count means the rest of the field.
    const std::string_view pair = field.substr(start, comma == std::string_view::npos ? comma : comma - start);
    const std::size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    // The name is checked before a missing '=' is reported: "I" fails as a name, "i" as a
    // malformed value. A trailing comma leaves an empty pair and fails here.
    if (auto r = check_ident(name); !r) return err(std::move(r).error());
    if (eq == std::string_view::npos) return err(std::string(kValueMalformed));
    const std::string_view rest = pair.substr(eq + 1);
    const std::size_t second_eq = rest.find('=');
    const std::string_view value = rest.substr(0, second_eq);
    if (auto r = check_value(value); !r) return err(std::move(r).error());
    // Tested after the value, which was cut at the second '='. So "i=1=2" is malformed, whereas
    // "i=_=2" reports the '_'.
    if (second_eq != std::string_view::npos) return err(std::string(kValueMalformed));
    // Name and value are views into the field, so the parsed text must outlive them. Repeated
    // names are kept in order.
    params.emplace_back(name, value);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return params;
}

// The limits count encoded characters, not decoded bytes.
Result<void> check_salt(std::string_view salt) {
  if (salt.size() < kMinSaltLength) return err("salt invalid: value to short");
  if (salt.size() > kMaxSaltLength) return err("salt invalid: value to long");
  for (std::size_t i = 0; i < salt.size(); ++i) {
    if (!is_value_char(salt[i])) return err(invalid_character("salt invalid: ", salt, i));
  }
  return ok;
}

Result<std::vector<std::uint8_t>> decode_output(std::string_view field) {
  auto bytes = base64::decode(field, base64::Alphabet::standard, kMaxOutputBytes);
  if (!bytes) return err(std::string(base64::message(bytes.error())));
  // The minimum applies to decoded bytes, so it can be tested only after decoding; the maximum is
  // handed to the decoder.
  if (bytes->size() < kMinOutputBytes) {
    return err("output size too short, expected at least " + std::to_string(kMinOutputBytes) + " bytes");
  }
  return std::move(*bytes);
}

// Splits on "$" like a lazy iterator: next() answers nullopt after the last field.
class Fields {
 public:
  explicit Fields(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next() {
    if (done_) return std::nullopt;
    const std::size_t end = text_.find('$', pos_);
    // The last field has no '$' after it. "$a$" yields "", "a" and a final "", so a closing '$'
    // still produces an empty field.
    if (end == std::string_view::npos) {
      done_ = true;
      return text_.substr(pos_);
    }
    const std::string_view field = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return field;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool done_ = false;
};

}  // namespace

Result<std::uint32_t> parse_decimal(std::string_view value) {
  if (value.empty()) return err(std::string(kValueMalformed));
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return err(invalid_character("invalid parameter value: ", value, i));
  }
  // Gives each number one spelling: "0" passes, "007" does not. Digits are checked first, so "0x1"
  // reports the 'x' instead.
  if (value.size() > 1 && value[0] == '0') return err(std::string(kValueFormat));
  std::uint64_t number = 0;
  for (char c : value) {
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so `number` is at most 4294967295 before the next step and the
    // 64-bit product cannot overflow. 4294967296 is refused.
    if (number > UINT32_MAX) return err(std::string(kValueFormat));
  }
  return static_cast<std::uint32_t>(number);
}

Result<PhcString> parse(std::string_view text) {
  if (text.empty()) return err("password hash string missing field");
  Fields fields(text);
  // A new Fields yields at least one field, so the dereference is valid. That field is empty
  // exactly when the text begins with '$'.
  if (!fields.next()->empty()) return err("password hash string missing field");

  PhcString out;
  const auto algorithm = fields.next();
  if (!algorithm) return err("password hash string missing field");
  if (auto r = check_ident(*algorithm); !r) return err(std::move(r).error());
  out.algorithm = *algorithm;

  auto field = fields.next();
  // The comma test keeps a list such as "v=1,i=2" out of the version branch; it is read as
  // parameters instead.
  if (field && field->starts_with("v=") && field->find(',') == std::string_view::npos) {
    const std::string_view value = field->substr(2);
    if (auto r = check_value(value); !r) return err(std::move(r).error());
    auto version = parse_decimal(value);
    if (!version) return err(std::move(version).error());
    out.version = *version;
    field = fields.next();
  }
  // '=' is not allowed in a salt, so its presence marks a parameter field. Without one, the same
  // field goes on to the salt check.
  if (field && field->find('=') != std::string_view::npos) {
    auto params = parse_params(*field);
    if (!params) return err(std::move(params).error());
    out.params = std::move(*params);
    field = fields.next();
  }
  if (field) {
    if (auto r = check_salt(*field); !r) return err(std::move(r).error());
    out.salt = *field;
  }
  // If the fields ran out earlier, next() keeps answering nullopt, so the hash simply stays unset;
  // the caller decides whether that matters.
  if (auto hash_field = fields.next()) {
    auto hash = decode_output(*hash_field);
    if (!hash) return err(std::move(hash).error());
    out.hash = std::move(*hash);
  }
  // Even an empty extra field counts, so a '$' after the hash is an error.
  if (fields.next()) return err("password hash string contains trailing characters");
  return out;
}

// Joins the parts unchecked and writes no version field, so the caller must pass pieces that parse
// accepts.
std::string format(std::string_view algorithm, std::string_view params, std::string_view salt_b64,
                   std::string_view hash_b64) {
  std::string out;
  // The 4 stands for the four '$' separators, which makes the reserved size exact.
  out.reserve(4 + algorithm.size() + params.size() + salt_b64.size() + hash_b64.size());
  out += '$';
  out += algorithm;
  out += '$';
  out += params;
  out += '$';
  out += salt_b64;
  out += '$';
  out += hash_b64;
  return out;
}

}  // namespace quellith::phc
