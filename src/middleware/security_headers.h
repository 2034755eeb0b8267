#pragma once
// The security-header layer, outermost on every answer. The request passes on
// unchanged; on the way out the five headers are set in a fixed order, each
// replacing whatever the answer already has under that name.

#include "http/message.h"

namespace quellith::middleware {

// The layer's on-response step.
void security_headers_middleware(http::Response& response);

}  // namespace quellith::middleware
