#pragma once
// Result<T, E>: a value or an error, the way operations answer across module
// boundaries. The error is a message text unless a module needs more.
//
//   Result<User> r = ...;          // value or std::string error
//   if (!r) return err(r.error()); // pass the error on
//   use(*r);

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quellith {

template <class E>
struct Err {
  E value;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return {std::forward<E>(e)};
}
inline Err<std::string> err(const char* text) { return {std::string(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class E2>
    requires std::is_constructible_v<E, E2&&>
  Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.value))) {}

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Success without a value.
struct Ok {};
inline constexpr Ok ok{};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using error_type = E;

  Result(Ok = {}) {}
  template <class E2>
    requires std::is_constructible_v<E, E2&&>
  Result(Err<E2> e) : failed_(true), error_(std::move(e.value)) {}

  bool has_value() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return !failed_; }

  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  bool failed_ = false;
  E error_{};
};

}  // namespace quellith
