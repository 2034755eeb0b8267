#pragma once
// on_compute: runs blocking password work (hashing and checking, 600000
// PBKDF2 rounds) on the state's bounded compute pool and resumes the handler
// on its own executor, so no I/O thread ever runs it.

#include <boost/asio/awaitable.hpp>

#include <type_traits>
#include <utility>

#include "config/app_state.h"
#include "util/offload.h"

namespace quellith::handlers {

// The pool lives as long as the services, which `state` keeps alive while
// the handler awaits.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_compute(const AppState& state, F work) {
  return offload(state.compute(), std::move(work));
}

}  // namespace quellith::handlers
