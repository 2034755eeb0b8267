#pragma once
// Writing an HTTP/1.1 response head: the status line and every header in
// lower case, "date", "content-length" and the "connection" header the
// connection's keep-alive decision asks for.

#include <string>

#include "http/message.h"

namespace quellith::http {

enum class ConnectionHeader { none, close, keep_alive };

// Appends the head of `response` to `out` and answers whether its body is to
// be written after it. A HEAD answer keeps the "content-length" the road gave
// it and sends no body; 1xx, 204 and 304 carry neither length nor body.
bool append_http1_head(std::string& out, const Response& response, bool head_request, ConnectionHeader connection);

// Whether a status never carries a body.
inline bool status_without_body(unsigned status) { return status < 200 || status == 204 || status == 304; }

}  // namespace quellith::http
