#pragma once
// Validation of a request record: every rule of every field of
// json::Record<T> is applied (a rule on an optional field only when the field
// is present), and the failures are collected by field, in field order.
//
//   auto errors = validation::validate(request);
//   if (!errors.empty()) return validation_failure(errors);

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/record.h"
#include "validation/errors.h"
#include "validation/rules.h"

namespace quellith::validation {

namespace detail {

template <class Rule>
void apply_rule(const Rule& rule, std::string_view field, std::string_view text, ValidationErrors& errors) {
  if (rule.passes(text)) return;
  const auto params = rule.params();
  errors.add(field, Failure{Rule::code, std::vector<Param>(params.begin(), params.end())});
}

template <class Field, class Owner>
void validate_field(const Field& field, const Owner& record, ValidationErrors& errors) {
  using V = typename Field::value_type;
  if constexpr (std::tuple_size_v<decltype(field.rules)> > 0) {
    static_assert(std::is_same_v<V, std::string> || std::is_same_v<V, std::optional<std::string>>,
                  "validation rules apply to text fields");
    const V& value = record.*(field.member);
    const std::string* text = nullptr;
    if constexpr (std::is_same_v<V, std::string>) {
      text = &value;
    } else if (value) {
      text = &*value;
    }
    if (text == nullptr) return;
    std::apply([&](const auto&... rule) { (apply_rule(rule, field.name, *text, errors), ...); }, field.rules);
  }
}

}  // namespace detail

template <class T>
ValidationErrors validate(const T& record) {
  ValidationErrors errors;
  std::apply([&](const auto&... field) { (detail::validate_field(field, record, errors), ...); },
             json::Record<T>::fields);
  return errors;
}

}  // namespace quellith::validation
