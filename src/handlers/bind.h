#pragma once
// Binding a handler to a route. A handler declares its inputs by its parameter
// types, in the order the route table lists them; `bind` takes them from the
// request one after the other, answers the first rejection, and otherwise
// calls the handler with them:
//
//   awaitable<Response> update_share(AppState, http::PathId, Claims, http::Json<UpdateShareRequest>);
//   router.add("PUT", "/api/shares/:id", bind(state, handlers::update_share));
//
// Every request a bound route serves gets a state of its own, carrying the
// request's trace span; a handler that declares the state receives that one.
// A new kind of input is a specialisation of `Input<T>` below.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "auth/jwt.h"
#include "config/app_state.h"
#include "http/inputs.h"
#include "http/message.h"
#include "http/router.h"
#include "middleware/auth.h"
#include "util/result.h"

namespace quellith::handlers {

// How an input of type T is taken: `take(state, request)` answers either a
// Result<T, http::Response> or an awaitable of one. The state itself is no
// such input: the request's own state is handed over once the others are taken.
template <class T>
struct Input;

template <>
struct Input<http::PathId> {
  static Result<http::PathId, http::Response> take(const AppState&, const http::Request& request) {
    auto id = http::path_id(request);
    if (!id) return err(std::move(id).error());
    return http::PathId{std::move(*id)};
  }
};

template <class T>
struct Input<http::Query<T>> {
  static Result<http::Query<T>, http::Response> take(const AppState&, const http::Request& request) {
    auto query = http::query_input<T>(request);
    if (!query) return err(std::move(query).error());
    return http::Query<T>{std::move(*query)};
  }
};

// The caller's claims, from the authentication layer: a refused token ends
// the request with its 401 before the JSON body is read.
template <>
struct Input<Claims> {
  static boost::asio::awaitable<Result<Claims, http::Response>> take(const AppState& state,
                                                                     const http::Request& request) {
    return middleware::authenticate(state, middleware::verify_token(state, request));
  }
};

// The same, with the caller's stored record read alongside the revocation
// check, for handlers whose first store call would read it.
template <>
struct Input<middleware::Caller> {
  static boost::asio::awaitable<Result<middleware::Caller, http::Response>> take(const AppState& state,
                                                                                 const http::Request& request) {
    return middleware::authenticate_caller(state, middleware::verify_token(state, request));
  }
};

template <class T>
struct Input<http::Json<T>> {
  static boost::asio::awaitable<Result<http::Json<T>, http::Response>> take(const AppState&,
                                                                            const http::Request& request) {
    return wrap(http::json_input<T>(request));
  }

 private:
  static boost::asio::awaitable<Result<http::Json<T>, http::Response>> wrap(
      boost::asio::awaitable<Result<T, http::Response>> reading) {
    auto body = co_await std::move(reading);
    if (!body) co_return err(std::move(body).error());
    co_return http::Json<T>{std::move(*body)};
  }
};

namespace detail {

template <class T>
struct is_awaitable : std::false_type {};
template <class T>
struct is_awaitable<boost::asio::awaitable<T>> : std::true_type {};

template <class... Inputs>
using Taken = std::tuple<std::optional<Inputs>...>;

// Takes input I and the ones after it into `taken`; answers the first
// rejection. The references point into the awaiting caller's frame, which
// outlives this call.
template <std::size_t I, class... Inputs>
boost::asio::awaitable<std::optional<http::Response>> take_inputs(Taken<Inputs...>& taken, const AppState& state,
                                                                   const http::Request& request) {
  if constexpr (I == sizeof...(Inputs)) {
    co_return std::nullopt;
  } else {
    using T = std::tuple_element_t<I, std::tuple<Inputs...>>;
    if constexpr (std::is_same_v<T, AppState>) {
      // Handed over by `call` once every other input is taken.
      co_return co_await take_inputs<I + 1, Inputs...>(taken, state, request);
    } else {
      std::optional<Result<T, http::Response>> value;
      if constexpr (is_awaitable<decltype(Input<T>::take(state, request))>::value) {
        value.emplace(co_await Input<T>::take(state, request));
      } else {
        value.emplace(Input<T>::take(state, request));
      }
      if (!*value) co_return std::move(*value).error();
      std::get<I>(taken).emplace(std::move(**value));
      co_return co_await take_inputs<I + 1, Inputs...>(taken, state, request);
    }
  }
}

// An input as the handler receives it: the request's state, or what was taken.
template <class T>
T&& hand_over(std::optional<T>& input, AppState&) {
  return std::move(*input);
}
inline AppState&& hand_over(std::optional<AppState>&, AppState& state) { return std::move(state); }

template <class... Inputs>
boost::asio::awaitable<http::Response> call(AppState state, boost::asio::awaitable<http::Response> (*handler)(Inputs...),
                                            http::Request request) {
  Taken<Inputs...> taken;
  if (auto rejection = co_await take_inputs<0, Inputs...>(taken, state, request)) co_return std::move(*rejection);
  co_return co_await std::apply([&](auto&... input) { return handler(hand_over(input, state)...); }, taken);
}

}  // namespace detail

template <class... Inputs>
http::Router::Handler bind(const AppState& state, boost::asio::awaitable<http::Response> (*handler)(Inputs...)) {
  static_assert((std::is_same_v<Inputs, std::decay_t<Inputs>> && ...), "handler inputs are taken by value");
  static_assert((std::is_same_v<Inputs, AppState> + ... + 0) <= 1, "a handler takes the state at most once");
  return [state, handler](http::Request request) {
    // The span moves to the request's state, which is where handlers read it.
    AppState request_state = state.for_request(std::move(request.span));
    return detail::call(std::move(request_state), handler, std::move(request));
  };
}

}  // namespace quellith::handlers
