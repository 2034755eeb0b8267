/*
 * Gives the reader plain structs to fill and, for each, a Record specialization that ties JSON
 * keys to members. The order of a fields tuple is also the order of values in the array form, and
 * name is the text that faults show after "expected struct". The reader tests compare whole
 * messages, so a changed name, key or field order here breaks expectations there.
 */
#pragma once
// Record types for the JSON reader tests, one per field kind and form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace quellith::json::testing {

struct Login {
  std::string email;
  std::string password;
};

// resource_id and expires_days are both optional, but only the second may be left out of the array
// form; the first needs at least a null in its place.
struct Share {
  std::string target_user_email;
  std::string resource_type;
  std::optional<std::string> resource_id;
  std::vector<std::string> permissions;
  std::optional<std::uint64_t> expires_days;
};

struct Update {
  // Three states matter here: empty when the key is absent or null, an empty list for [], and a
  // filled list.
  std::optional<std::vector<std::string>> permissions;
  std::optional<bool> active;
  std::optional<std::uint64_t> expires_days;
};

struct Profile {
  std::optional<std::string> username;
};

// The members have no defaults. The limits of i32, i64 and u64 differ, so each integer member
// exercises its own range check.
struct Numbers {
  std::uint64_t exp;
  std::int32_t version;
  std::int64_t offset;
  bool flag;
};

}  // namespace quellith::json::testing

namespace quellith::json {

template <>
struct Record<testing::Login> {
  static constexpr std::string_view name = "LoginRequest";
  static constexpr auto fields = std::make_tuple(field("email", &testing::Login::email),
                                                 field("password", &testing::Login::password));
};

template <>
struct Record<testing::Share> {
  static constexpr std::string_view name = "CreateShareRequest";
  // With the trailing mark on the last field alone, four array values are enough and three are a
  // fault.
  static constexpr auto fields = std::make_tuple(
      field("target_user_email", &testing::Share::target_user_email),
      field("resource_type", &testing::Share::resource_type), field("resource_id", &testing::Share::resource_id),
      field("permissions", &testing::Share::permissions),
      trailing_field("expires_days", &testing::Share::expires_days));
};

template <>
struct Record<testing::Update> {
  static constexpr std::string_view name = "UpdateShareRequest";
  // The trailing fields stand together at the end, so an array may stop after any value from the
  // first on.
  static constexpr auto fields = std::make_tuple(field("permissions", &testing::Update::permissions),
                                                 trailing_field("active", &testing::Update::active),
                                                 trailing_field("expires_days", &testing::Update::expires_days));
};

template <>
struct Record<testing::Profile> {
  static constexpr std::string_view name = "UpdateProfileRequest";
  static constexpr auto fields = std::make_tuple(field("username", &testing::Profile::username));
};

template <>
struct Record<testing::Numbers> {
  static constexpr std::string_view name = "Numbers";
  static constexpr auto fields =
      std::make_tuple(field("exp", &testing::Numbers::exp), field("version", &testing::Numbers::version),
                      field("offset", &testing::Numbers::offset), field("flag", &testing::Numbers::flag));
};

}  // namespace quellith::json
