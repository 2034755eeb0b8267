#pragma once
// Road: the Service the connections serve, one request's whole way through
// the request layers, the route and its handler.
//
// A layer is a value built once at start-up, with a State of its own for each
// request, an on-request step that passes on (nothing) or answers in the
// route's place, and an on-response step:
//
//   struct Layer {
//     struct State { ... };
//     std::optional<Response> on_request(Request&, State&) const;
//     void on_response(Response&, State&) const;
//   };
//
// The road takes its layers in order, outermost first. On the way in each sees
// the request in that order until one answers; on the way out the answer passes
// back through the layers that passed the request on, innermost first (the one
// that answered has its answer already). The layers and their states are
// members of the road and of the request's coroutine frame: a request costs
// no allocation and no virtual call for them.
//
// A layer that opens the request's trace span gives its State a
// `std::string_view span() const`; the road's own lines stand in that span.

#include <boost/asio/awaitable.hpp>

#include <concepts>
#include <cstddef>
#include <exception>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "http/message.h"
#include "http/router.h"
#include "http/service.h"

namespace quellith::http {

template <class L>
concept Layer = std::default_initializable<typename L::State> &&
                requires(const L& layer, Request& request, Response& response, typename L::State& state) {
                  { layer.on_request(request, state) } -> std::same_as<std::optional<Response>>;
                  { layer.on_response(response, state) } -> std::same_as<void>;
                };

// The answer when an exception escaped a handler: a bug, logged in `span`,
// and answered 500 rather than ending the connection.
Response handler_failed(std::exception_ptr failure, std::string_view span);

namespace detail {
template <class State>
std::string_view state_span(const State& state) {
  if constexpr (requires { { state.span() } -> std::convertible_to<std::string_view>; }) {
    return state.span();
  } else {
    return {};
  }
}
}  // namespace detail

// The span text the first state that has one holds; empty when none does.
template <class... States>
std::string_view layer_span(const std::tuple<States...>& states) {
  std::string_view span;
  std::apply([&](const auto&... state) { ((span = span.empty() ? detail::state_span(state) : span), ...); },
             states);
  return span;
}

// The answer leaving the route: one for a known path that no handler gave (a
// fallback, or a layer's) names the path's methods in "allow"; a HEAD answer
// keeps the GET answer's length and drops its body.
void leave_route(Response& response, const Router::Match& route, bool head_request, bool by_handler);

template <Layer... Layers>
class Road final : public Service {
 public:
  explicit Road(Router router, Layers... layers) : router_(std::move(router)), layers_(std::move(layers)...) {}

  boost::asio::awaitable<Response> handle(Request request) const override;

 private:
  using States = std::tuple<typename Layers::State...>;

  // How far the request went in: the layers that saw it, the last of them
  // with its answer when it gave one.
  struct Entered {
    std::size_t layers = 0;
    std::optional<Response> answer;
  };

  Entered enter(Request& request, States& states) const;
  void leave(Response& response, States& states, const Entered& entered) const;

  Router router_;
  std::tuple<Layers...> layers_;
};

template <Layer... Layers>
boost::asio::awaitable<Response> Road<Layers...>::handle(Request request) const {
  const bool head_request = request.method == "HEAD";
  States states;

  // Layers on the way in, outermost first; one may answer in the route's place.
  Entered entered = enter(request, states);

  // Route: match the raw path, then the method.
  Router::Match route = router_.match(request.method, request.path());

  // The handler with its inputs, or the fallbacks: 404 for a path with no
  // route, 405 for another method. (No co_await inside `?:` here or anywhere:
  // g++ 12 destroys such an expression's class-type result twice.)
  Response response;
  if (entered.answer) {
    response = std::move(*entered.answer);
  } else if (route.handler) {
    // The handler with its inputs in declared order, then its own steps.
    request.params = std::move(route.params);
    std::exception_ptr failure;
    try {
      response = co_await (*route.handler)(std::move(request));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) response = handler_failed(failure, layer_span(states));
  } else {
    response = empty_response(route.path_known ? 405 : 404);
  }
  leave_route(response, route, head_request, !entered.answer && route.handler);

  // Layers on the way out, innermost first.
  leave(response, states, entered);
  co_return response;
}

template <Layer... Layers>
auto Road<Layers...>::enter(Request& request, States& states) const -> Entered {
  Entered entered;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    // `&&` stops at the first layer that answers.
    (void)((++entered.layers, entered.answer = std::get<I>(layers_).on_request(request, std::get<I>(states)),
            !entered.answer) &&
           ...);
  }(std::index_sequence_for<Layers...>{});
  return entered;
}

template <Layer... Layers>
void Road<Layers...>::leave(Response& response, States& states, const Entered& entered) const {
  const std::size_t passed_on = entered.answer ? entered.layers - 1 : entered.layers;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    [[maybe_unused]] constexpr std::size_t last = sizeof...(Layers) - 1;
    ((last - I < passed_on ? std::get<last - I>(layers_).on_response(response, std::get<last - I>(states)) : void()),
     ...);
  }(std::index_sequence_for<Layers...>{});
}

}  // namespace quellith::http
