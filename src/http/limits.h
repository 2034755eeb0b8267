#pragma once
// Limits of one client connection: sizes and times that keep a slow, idle or
// abusive client from holding the server. Every limit is re-armed per request
// (HTTP/1.1) or applied per stream (HTTP/2). Tests shorten the times.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quellith::http {

// The largest request body the service reads.
inline constexpr std::size_t kBodyLimit = 2'097'152;

struct Limits {
  // Request bodies: larger ones are refused as too large (413 from the road).
  std::size_t body_bytes = kBodyLimit;
  // HTTP/1.1: the request line alone (414 beyond) and the whole header block,
  // request line included (431 beyond).
  std::size_t request_line_bytes = 8 * 1024;
  std::size_t header_bytes = 64 * 1024;
  // HTTP/1.1 chunked bodies: one chunk-size line with its extensions (400
  // beyond). Trailers count against `header_bytes` with the head, and the
  // framing of a body (its chunk-size lines and line ends) against
  // `body_bytes` beside the data.
  std::size_t chunk_line_bytes = 4 * 1024;

  // HTTP/1.1: from the first byte of a request to the end of its headers.
  std::chrono::milliseconds header_read_time{30'000};
  // Between requests (HTTP/1.1) or without open streams (HTTP/2).
  std::chrono::milliseconds idle_time{75'000};
  // The longest wait for the next bytes of a body that is being read.
  std::chrono::milliseconds body_stall_time{60'000};
  // The longest a response write may wait for the client to take the bytes.
  std::chrono::milliseconds write_time{60'000};

  // HTTP/2: advertised in our SETTINGS; the header list size is enforced too.
  std::uint32_t h2_max_concurrent_streams = 100;
  std::int32_t h2_stream_window = 1 << 20;
  std::int32_t h2_connection_window = 1 << 24;
  std::uint32_t h2_max_header_list_bytes = 64 * 1024;
  // Rapid-reset and CONTINUATION flood limits (where nghttp2 offers them).
  std::uint64_t h2_reset_burst = 1000;
  std::uint64_t h2_reset_rate_per_second = 33;
  std::size_t h2_max_continuations = 8;
};

}  // namespace quellith::http
