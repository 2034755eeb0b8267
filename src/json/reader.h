#pragma once
// The JSON reader: reads a text into a record described by json::Record<T>.
//
//   auto body = json::read<LoginRequest>(text);
//   if (!body) answer(body.error().kind == json::Error::Kind::syntax ? 400 : 422, body.error().message);
//
// A record is read from an object (undeclared keys skipped, a repeated
// declared key refused, missing required fields refused, null for an optional
// field the same as absent) or from an array of its values in field order.
// Only the first complete value of the text is read; what follows it is not
// looked at. Faults carry the wording of the common strict JSON deserializers
// and end with " at line L column C"; a fault inside a field starts with the
// field's path ("permissions[1]: ..."). Syntax faults (and an array with more
// values than the record has fields, "trailing characters") are
// Kind::syntax; a well-formed text of the wrong shape is Kind::data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/parser.h"
#include "json/record.h"
#include "util/result.h"

namespace quellith::json {

namespace detail {

inline bool read_value(Parser& p, std::string& v) { return p.read_string(v); }
inline bool read_value(Parser& p, bool& v) { return p.read_bool(v); }
inline bool read_value(Parser& p, std::uint64_t& v) { return p.read_u64(v); }
inline bool read_value(Parser& p, std::int64_t& v) { return p.read_i64(v); }
inline bool read_value(Parser& p, std::int32_t& v) { return p.read_i32(v); }
inline bool read_value(Parser& p, std::vector<std::string>& v) { return p.read_string_list(v); }
inline bool read_value(Parser& p, KeyGiven& v) {
  v.given = true;
  return p.skip_value();
}

template <class V>
bool read_value(Parser& p, std::optional<V>& v) {
  bool was_null;
  if (!p.read_null(was_null)) return false;
  if (was_null) {
    v.reset();
    return true;
  }
  return read_value(p, v.emplace());
}

// Members an object may leave out.
template <class V>
inline constexpr bool may_be_absent_v = false;
template <class V>
inline constexpr bool may_be_absent_v<std::optional<V>> = true;
template <>
inline constexpr bool may_be_absent_v<KeyGiven> = true;

template <class T>
using FieldsOf = std::decay_t<decltype(Record<T>::fields)>;

template <class T>
inline constexpr std::size_t field_count_v = std::tuple_size_v<FieldsOf<T>>;

template <class T, std::size_t I>
bool read_array_field(Parser& p, T& out, bool& first) {
  const auto& field = std::get<I>(Record<T>::fields);
  const Parser::Step step = p.next_element(first);
  if (step == Parser::Step::failed) return false;
  if (step == Parser::Step::end) {
    if (field.may_be_missing_in_array) return true;
    p.invalid_length(I, Record<T>::name, field_count_v<T>);
    return false;
  }
  p.push_index(I);
  const bool ok = read_value(p, out.*(field.member));
  p.pop_path();
  return ok;
}

template <class T, std::size_t... I>
bool read_array_form(Parser& p, T& out, std::index_sequence<I...>) {
  bool first = true;
  const bool ok = (read_array_field<T, I>(p, out, first) && ...);
  return p.end_record_array(ok);
}

// Reads the value of the declared field `index` (its key just read).
template <class T, std::size_t I>
bool read_object_field(Parser& p, T& out, bool* seen) {
  const auto& field = std::get<I>(Record<T>::fields);
  if (seen[I]) {
    p.duplicate_field(field.name);
    return false;
  }
  seen[I] = true;
  if (!p.object_colon()) return false;
  p.push_key(field.name);
  const bool ok = read_value(p, out.*(field.member));
  p.pop_path();
  return ok;
}

template <class T, std::size_t I>
bool check_present(Parser& p, const bool* seen) {
  const auto& field = std::get<I>(Record<T>::fields);
  using V = typename std::tuple_element_t<I, FieldsOf<T>>::value_type;
  if (seen[I] || may_be_absent_v<V> || field.may_be_missing_in_array) return true;
  p.missing_field(field.name);
  return false;
}

template <class T, std::size_t... I>
bool read_object_form(Parser& p, T& out, std::index_sequence<I...>) {
  bool seen[sizeof...(I) + 1] = {};
  bool first = true;
  for (;;) {
    std::string_view key;
    const Parser::Step step = p.next_key(first, key);
    if (step == Parser::Step::failed) return p.end_record_object(false);
    if (step == Parser::Step::end) break;
    bool matched = false;
    bool ok = true;
    (void)((std::get<I>(Record<T>::fields).name == key
                ? (matched = true, ok = read_object_field<T, I>(p, out, seen), true)
                : false) ||
           ...);
    if (!matched) {
      // An undeclared key: its value is skipped, but must be well formed.
      const std::string_view held = p.hold_key(key);
      ok = p.object_colon();
      if (ok) {
        p.push_key(held);
        ok = p.skip_value();
        p.pop_path();
      }
    }
    if (!ok) return p.end_record_object(false);
  }
  const bool ok = (check_present<T, I>(p, seen) && ...);
  return p.end_record_object(ok);
}

template <class T>
bool read_record(Parser& p, T& out) {
  switch (p.begin_record(Record<T>::name)) {
    case Parser::Form::array:
      return read_array_form(p, out, std::make_index_sequence<field_count_v<T>>{});
    case Parser::Form::object:
      return read_object_form(p, out, std::make_index_sequence<field_count_v<T>>{});
    case Parser::Form::failed:
      break;
  }
  return false;
}

}  // namespace detail

// Reads the first JSON value of `text` into a T; what follows it is ignored.
template <class T>
Result<T, Error> read(std::string_view text) {
  detail::Parser p(text);
  T out{};
  if (!detail::read_record(p, out)) return err(p.take_error());
  return out;
}

// Reads `text`, which must hold exactly one JSON object (blanks aside), into a
// T, checking every part of it, skipped values included: valid UTF-8, no lone
// surrogate escapes, at most 128 open containers. Messages carry no field
// path. For documents such as token payloads.
template <class T>
Result<T, Error> read_whole(std::string_view text) {
  detail::Parser p(text, detail::Parser::Mode::document);
  T out{};
  if (!detail::read_record(p, out) || !p.expect_end()) return err(p.take_error());
  return out;
}

}  // namespace quellith::json
