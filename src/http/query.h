#pragma once
// The query-string reader: decodes a raw query as form-encoded pairs and reads
// them into a record described by json::Record<T> (text fields, required or
// optional). Pairs are read left to right; a declared name given twice stops
// the reading with "duplicate field `x`"; undeclared names are ignored; then
// the first missing required field, in record order, gives
// "missing field `x`".

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/record.h"
#include "util/result.h"

namespace quellith::http {

// Splits a raw query into its decoded pairs: at "&" (empty pairs skipped), name
// and value at the first "=", "+" as a blank, percent escapes decoded (a
// malformed one kept), and bytes that are not UTF-8 replaced by U+FFFD.
class FormPairs {
 public:
  explicit FormPairs(std::string_view raw) : rest_(raw) {}
  // Decodes the next pair into `name` and `value`; false when none is left.
  bool next(std::string& name, std::string& value);

 private:
  std::string_view rest_;
};

namespace detail {

template <class V>
inline constexpr bool is_query_text_v =
    std::is_same_v<V, std::string> || std::is_same_v<V, std::optional<std::string>>;

template <class V>
inline constexpr bool is_optional_text_v = std::is_same_v<V, std::optional<std::string>>;

}  // namespace detail

template <class T>
Result<T, std::string> read_query(std::string_view raw_query) {
  constexpr auto& fields = json::Record<T>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::decay_t<decltype(fields)>>;
  T record{};
  std::array<bool, count> seen{};

  FormPairs pairs(raw_query);
  std::string name;
  std::string value;
  while (pairs.next(name, value)) {
    std::string_view duplicate;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      // Only the first field of that name takes the value.
      (void)((std::get<I>(fields).name == name
                  ? (seen[I] ? (duplicate = std::get<I>(fields).name, true)
                             : (seen[I] = true, record.*(std::get<I>(fields).member) = std::move(value), true))
                  : false) ||
             ...);
    }(std::make_index_sequence<count>{});
    if (!duplicate.empty()) return err("duplicate field `" + std::string(duplicate) + "`");
  }

  std::string_view missing;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((([&] {
              // Named through the record, not the local: g++ 12 crashes on decltype(fields) here.
              using V = typename std::tuple_element_t<I, std::decay_t<decltype(json::Record<T>::fields)>>::value_type;
              static_assert(detail::is_query_text_v<V>, "query records hold texts only");
              if constexpr (!detail::is_optional_text_v<V>) {
                if (!seen[I]) {
                  missing = std::get<I>(fields).name;
                  return true;
                }
              }
              return false;
            }()) ||
            ...));
  }(std::make_index_sequence<count>{});
  if (!missing.empty()) return err("missing field `" + std::string(missing) + "`");
  return record;
}

}  // namespace quellith::http
