/*
 * Loops over write(2), trimming the accepted bytes off the front of the view.
 */
#include "util/fd_write.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace quellith {

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // If 3 of 10 bytes went out, the next pass sends the last 7.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace quellith
