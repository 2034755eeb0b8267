#pragma once
// Reading stored records back from BSON: how a found value is described in a
// read error ("integer `5`", "string \"x\"", "map"), the typed readers for
// the field types the records use, and the walk over a record given as a
// document (keys matched byte for byte, unknown keys skipped, a repeated key
// refused, the first missing required key named) or as an array of its
// values in field order.

#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/object_id.h"
#include "util/clock.h"
#include "util/result.h"

namespace quellith::docread {

// The value as a read error names it.
std::string describe_value(const bson_value_t& value);
// "invalid type: <described value>, expected <expected>".
std::string invalid_type(const bson_value_t& value, std::string_view expected);

// A text that is not well-formed UTF-8: "invalid UTF-8 in field `<field>`".
std::string invalid_utf8(std::string_view field);

// Expected "a string"; the text must be valid UTF-8 (`field` names it when
// it is not), since it may be sent on in answers and log lines.
Result<std::string> read_string(const bson_value_t& value, std::string_view field);
Result<bool> read_bool(const bson_value_t& value);              // expected "a boolean"
Result<std::int32_t> read_i32(const bson_value_t& value);       // int32, or int64 within range
Result<ObjectId> read_object_id(const bson_value_t& value);     // expected "an ObjectId"
Result<Instant> read_datetime(const bson_value_t& value);       // "expecting DateTime"

// An optional field: null reads as absent, anything else as `read` does.
template <class Read>
auto read_optional(const bson_value_t& value, Read read)
    -> Result<std::optional<typename decltype(read(value))::value_type>> {
  using T = typename decltype(read(value))::value_type;
  if (value.value_type == BSON_TYPE_NULL) return std::optional<T>{};
  Result<T> inner = read(value);
  if (!inner) return err(std::move(inner).error());
  return std::optional<T>(std::move(*inner));
}

// An optional text field named `field`.
inline Result<std::optional<std::string>> read_optional_string(const bson_value_t& value, std::string_view field) {
  return read_optional(value, [field](const bson_value_t& v) { return read_string(v, field); });
}

// Stores a read value into its field, or passes the read error on.
template <class T>
Result<void> assign(T& field, Result<T> read) {
  if (!read) return err(std::move(read).error());
  field = std::move(*read);
  return ok;
}

struct FieldName {
  std::string_view name;
  bool required;
};

// Takes the value of the field with the given index. (An interface rather
// than std::function: bson_value_t's alignment attribute makes that warn.)
class FieldSink {
 public:
  virtual Result<void> take(std::size_t index, const bson_value_t& value) = 0;

 protected:
  ~FieldSink() = default;
};

// A FieldSink calling `f(index, value)`.
template <class F>
class FieldSinkFn final : public FieldSink {
 public:
  explicit FieldSinkFn(F f) : f_(std::move(f)) {}
  Result<void> take(std::size_t index, const bson_value_t& value) override { return f_(index, value); }

 private:
  F f_;
};

// Walks `value` as the record `struct_name` with `fields` (in field order):
// a document by its keys, an array by position; anything else is refused
// with "invalid type: ..., expected struct <struct_name>".
Result<void> walk_record(const bson_value_t& value, std::span<const FieldName> fields, std::string_view struct_name,
                         FieldSink& sink);

// A document viewed as a BSON value of type document (no copy).
bson_value_t document_value(const bson_t* document);

// Reads `value` as the record `struct_name` into a fresh T, each field taken by
// `read_field(record, index, value)`.
template <class T>
Result<T> read_record(const bson_value_t& value, std::span<const FieldName> fields, std::string_view struct_name,
                      Result<void> (*read_field)(T&, std::size_t, const bson_value_t&)) {
  T record;
  FieldSinkFn sink([&record, read_field](std::size_t index, const bson_value_t& v) {
    return read_field(record, index, v);
  });
  Result<void> walked = walk_record(value, fields, struct_name, sink);
  if (!walked) return err(std::move(walked).error());
  return record;
}

}  // namespace quellith::docread
