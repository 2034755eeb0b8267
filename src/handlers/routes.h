#pragma once
// build_router: the route table served through the layer stack.

#include <memory>

#include "config/app_state.h"
#include "http/service.h"

namespace quellith {

// Built once at start-up; the answer is what the listener serves. Every
// request a route serves gets a state of its own on `state`'s services.
std::shared_ptr<const http::Service> build_router(AppState state);

}  // namespace quellith
