#pragma once
// Declarative request records. A record type is described once by
// specialising `json::Record<T>`: its name, and its fields in order, each with
// its JSON key, its member, and the validation rules that apply to it.
//
//   struct LoginRequest { std::string email; std::string password; };
//   template <> struct json::Record<LoginRequest> {
//     static constexpr std::string_view name = "LoginRequest";
//     static constexpr auto fields = std::make_tuple(
//         json::field("email", &LoginRequest::email, validation::Email{}),
//         json::field("password", &LoginRequest::password, validation::MinLength{1}));
//   };
//
// Member types: std::string, bool, std::uint64_t, std::int64_t, std::int32_t,
// std::vector<std::string>, and std::optional of each (optional: may be absent
// or null); and json::KeyGiven, for a key whose presence alone matters. A
// `trailing_field` may also be absent from an object, taking its empty value. The query reader takes texts only. The JSON reader
// (json/reader.h), the query reader (http/query.h) and the validator
// (validation/validate.h) all walk this description.

#include <string_view>
#include <tuple>

namespace quellith::json {

template <class T>
struct Record;  // specialise per record type

// A member that takes any value, null included, and keeps only that its key
// was given. It may be absent.
struct KeyGiven {
  bool given = false;
};

template <class Owner, class T, class... Rules>
struct Field {
  using owner_type = Owner;
  using value_type = T;
  std::string_view name;
  T Owner::*member;
  std::tuple<Rules...> rules;
  // In the array form of a record, whether this value may be left out at the
  // end of the array (it then takes its empty/absent value).
  bool may_be_missing_in_array = false;
};

template <class Owner, class T, class... Rules>
constexpr Field<Owner, T, Rules...> field(std::string_view name, T Owner::*member, Rules... rules) {
  return {name, member, std::tuple<Rules...>(rules...), false};
}

// A field that the array form may leave out at its end.
template <class Owner, class T, class... Rules>
constexpr Field<Owner, T, Rules...> trailing_field(std::string_view name, T Owner::*member, Rules... rules) {
  return {name, member, std::tuple<Rules...>(rules...), true};
}

}  // namespace quellith::json
