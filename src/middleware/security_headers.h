#pragma once
// The security-header layer, outermost on every answer. The request passes on
// unchanged; on the way out the five headers are set in a fixed order, each
// replacing whatever the answer already has under that name.

#include <optional>

#include "http/message.h"

namespace quellith::middleware {

struct SecurityHeaders {
  struct State {};

  std::optional<http::Response> on_request(http::Request&, State&) const { return std::nullopt; }
  void on_response(http::Response& response, State&) const;
};

}  // namespace quellith::middleware
