// Read errors name a found value the way the common BSON deserializers do:
// numbers and booleans with their value in backquotes (a double written out
// in positional notation, "1.5", "100000000000000000000.0"), a text quoted with
// debug escapes, an embedded document as "map", an array as "sequence", null
// as "unit value", generic binary data as "byte array", and every other BSON
// type (identifiers, dates, regular expressions, ...) as "map", the
// extended-JSON form in which those deserializers present them.

#include "models/document_reader.h"

#include <cstring>
#include <limits>
#include <vector>

#include "json/describe.h"
#include "util/utf8.h"

namespace quellith::docread {

namespace {

// Checks BSON values against the types a record expects and reports a mismatch as an error text
// rather than an exception. The walk over a record finds each field and hands its raw value to the
// sink, whose reader converts it or returns an error; the first error ends the walk and reaches
// the caller unchanged. Damage to the bytes is reported separately from a wrong type or a missing
// field.
constexpr const char* kCorrupt = "corrupt BSON document";

// Serves arrays as well as documents: BSON stores both in the same layout, and libbson exposes
// both through `v_doc`.
bool init_iter(bson_iter_t& iter, const bson_value_t& value) {
  const auto& doc = value.value.v_doc;
  return bson_iter_init_from_data(&iter, doc.data, doc.data_len);
}

}  // namespace

std::string describe_value(const bson_value_t& value) {
  switch (value.value_type) {
    case BSON_TYPE_DOUBLE:
      return "floating point `" + json::format_float_positional(value.value.v_double) + "`";
    case BSON_TYPE_UTF8: {
      const std::string_view text(value.value.v_utf8.str, value.value.v_utf8.len);
      // The message itself must stay valid UTF-8, so malformed bytes are replaced before quoting.
      return is_valid_utf8(text) ? json::describe_string(text)
                                 : json::describe_string(utf8_lossy(text));
    }
    case BSON_TYPE_DOCUMENT:
      return "map";
    case BSON_TYPE_ARRAY:
      return "sequence";
    case BSON_TYPE_BINARY:
      return value.value.v_binary.subtype == BSON_SUBTYPE_BINARY ? "byte array" : "map";
    case BSON_TYPE_BOOL:
      return value.value.v_bool ? "boolean `true`" : "boolean `false`";
    case BSON_TYPE_NULL:
      return "unit value";
    case BSON_TYPE_INT32:
      return "integer `" + std::to_string(value.value.v_int32) + "`";
    case BSON_TYPE_INT64:
      return "integer `" + std::to_string(value.value.v_int64) + "`";
    default:
      return "map";
  }
}

std::string invalid_type(const bson_value_t& value, std::string_view expected) {
  std::string out = "invalid type: " + describe_value(value) + ", expected ";
  out += expected;
  return out;
}

std::string invalid_utf8(std::string_view field) { return "invalid UTF-8 in field `" + std::string(field) + "`"; }

Result<std::string> read_string(const bson_value_t& value, std::string_view field) {
  if (value.value_type != BSON_TYPE_UTF8) return err(invalid_type(value, "a string"));
  // Built from the stored length, because a BSON string may contain zero bytes that would cut a C
  // string short.
  std::string text(value.value.v_utf8.str, value.value.v_utf8.len);
  if (!is_valid_utf8(text)) return err(invalid_utf8(field));
  return text;
}

Result<bool> read_bool(const bson_value_t& value) {
  if (value.value_type != BSON_TYPE_BOOL) return err(invalid_type(value, "a boolean"));
  return value.value.v_bool;
}

Result<std::int32_t> read_i32(const bson_value_t& value) {
  if (value.value_type == BSON_TYPE_INT32) return value.value.v_int32;
  if (value.value_type == BSON_TYPE_INT64) {
    const std::int64_t n = value.value.v_int64;
    // The range is checked before the cast, which would otherwise change the value: 2147483647
    // stored as int64 is accepted, 2147483648 gives "invalid value: integer `2147483648`, expected
    // i32".
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
      return err("invalid value: " + describe_value(value) + ", expected i32");
    }
    return static_cast<std::int32_t>(n);
  }
  // Doubles end here even when whole: 5.0 is refused, not converted.
  return err(invalid_type(value, "i32"));
}

Result<ObjectId> read_object_id(const bson_value_t& value) {
  if (value.value_type != BSON_TYPE_OID) return err(invalid_type(value, "an ObjectId"));
  ObjectId id;
  // Copies as many bytes as the target holds, which must not exceed the 12 of a `bson_oid_t`.
  std::memcpy(id.bytes.data(), value.value.v_oid.bytes, id.bytes.size());
  return id;
}

Result<Instant> read_datetime(const bson_value_t& value) {
  if (value.value_type != BSON_TYPE_DATE_TIME) return err("expecting DateTime");
  return value.value.v_datetime;
}

// The result borrows the document's buffer: it must not outlive the document or be used after an
// append, and must not be passed to bson_value_destroy, which would free that buffer. The
// const_cast only satisfies the field's type.
bson_value_t document_value(const bson_t* document) {
  bson_value_t value{};
  value.value_type = BSON_TYPE_DOCUMENT;
  value.value.v_doc.data = const_cast<std::uint8_t*>(bson_get_data(document));
  value.value.v_doc.data_len = document->len;
  return value;
}

// On failure the sink may already have taken earlier fields, so its target is only partly filled;
// read_record drops its record in that case.
Result<void> walk_record(const bson_value_t& value, std::span<const FieldName> fields, std::string_view struct_name,
                         FieldSink& sink) {
  if (value.value_type == BSON_TYPE_DOCUMENT) {
    bson_iter_t iter;
    if (!init_iter(iter, value)) return err(kCorrupt);
    // One flag per entry of `fields`, used both to refuse a repeated key and to find the missing
    // ones afterwards.
    std::vector<bool> seen(fields.size(), false);
    while (bson_iter_next(&iter)) {
      const std::string_view key(bson_iter_key(&iter), bson_iter_key_len(&iter));
      std::size_t index = 0;
      while (index < fields.size() && fields[index].name != key) ++index;
      if (index == fields.size()) continue;  // not a field of the record: skipped with its value
      if (seen[index]) return err("duplicate field `" + std::string(key) + "`");
      seen[index] = true;
      Result<void> read = sink.take(index, *bson_iter_value(&iter));
      if (!read) return read;
    }
    // bson_iter_next returns false at the end and on broken bytes alike; only `err_off` tells them
    // apart. Checked before the missing fields, or a damaged document would be reported as lacking
    // a field.
    if (iter.err_off != 0) return err(kCorrupt);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) return err("missing field `" + std::string(fields[i].name) + "`");
    }
    return ok;
  }
  if (value.value_type == BSON_TYPE_ARRAY) {
    bson_iter_t iter;
    if (!init_iter(iter, value)) return err(kCorrupt);
    // Position alone decides the field here, so `required` plays no part: an optional field still
    // needs its element, which may be null if its reader allows that.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!bson_iter_next(&iter)) {
        if (iter.err_off != 0) return err(kCorrupt);
        // `i` equals the number of elements found: two elements for three fields fail at i = 2
        // with "invalid length 2, ... with 3 elements".
        return err("invalid length " + std::to_string(i) + ", expected struct " + std::string(struct_name) +
                   " with " + std::to_string(fields.size()) + " elements");
      }
      Result<void> read = sink.take(i, *bson_iter_value(&iter));
      if (!read) return read;
    }
    // Elements beyond the last field are never looked at, so a longer array is accepted.
    return ok;
  }
  return err(invalid_type(value, "struct " + std::string(struct_name)));
}

}  // namespace quellith::docread
