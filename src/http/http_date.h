#pragma once
// The value of the "date" response header, in IMF-fixdate
// ("Sun, 06 Nov 1994 08:49:37 GMT"), formatted at most once per second per
// thread.

#include <string_view>

namespace quellith::http {

// Valid until the calling thread asks again.
std::string_view http_date_now();

}  // namespace quellith::http
