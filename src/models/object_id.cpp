// ObjectId generation, parsing and hexadecimal form.
#include "models/object_id.h"

#include <bson/bson.h>

#include <cstring>

#include "util/hex.h"

namespace quellith {
namespace {

constexpr const char* kParseError = "invalid ObjectId: expected 24 hexadecimal digits";
constexpr const char* kHexDigits = "0123456789abcdef";

}  // namespace

ObjectId ObjectId::generate() {
  bson_oid_t oid;
  // A null context selects libbson's default one, so no context has to be created or passed around
  // here.
  bson_oid_init(&oid, nullptr);
  ObjectId id;
  std::memcpy(id.bytes.data(), oid.bytes, id.bytes.size());
  return id;
}

Result<ObjectId> ObjectId::parse(std::string_view text) {
  // Checked before the loop, which indexes up to text[23]; a shorter text would be read past its
  // end.
  if (text.size() != 24) return err(kParseError);
  ObjectId id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    const int high = hex_digit_value(text[2 * i]);
    const int low = hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return err(kParseError);
    // The first digit of a pair is the high half: "7f" gives 7 * 16 + 15 = 127.
    id.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return id;
}

std::string ObjectId::to_hex() const {
  std::string out;
  out.reserve(24);
  for (const std::uint8_t byte : bytes) {
    // Both halves are written even when zero, so byte 10 becomes "0a" and the result always has 24
    // digits.
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0x0f]);
  }
  return out;
}

}  // namespace quellith
