#pragma once
// The UTC clock: instants as signed milliseconds since the Unix epoch, token
// times as whole seconds.

#include <chrono>
#include <cstdint>

namespace quellith {

using Instant = std::int64_t;  // milliseconds since the epoch, UTC

inline Instant now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

inline std::uint64_t now_seconds() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace quellith
