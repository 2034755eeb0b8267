#pragma once
// Writing a whole buffer to a descriptor, retrying short writes and EINTR.

#include <string_view>

namespace quellith {

// Writes all of `data` to `fd` (blocking); gives up silently on any other
// error, since the callers (the log and standard error) have nowhere to
// report it.
void write_all(int fd, std::string_view data);

}  // namespace quellith
