#pragma once
// Limits of one client connection: sizes and times that keep a slow, idle or
// abusive client from holding the server. Tests shorten the times.
//
// HTTP/1.1 re-arms each limit per request. HTTP/2 applies the body size, the
// body stall time and the header list size per stream, the stream count to
// the handlers running, and the idle and write times to the connection as a
// whole; the request line, header block and chunk limits and the header-read
// time are HTTP/1.1's alone, but for the preface (see `header_read_time`).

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
  // Every connection: from its first byte to the end of the HTTP/2 preface.
  std::chrono::milliseconds header_read_time{30'000};
  // Before a connection's first byte; then between requests (HTTP/1.1), or
  // without open streams while no handler runs and nothing waits to be sent
  // (HTTP/2).
  std::chrono::milliseconds idle_time{75'000};
  // The longest wait for the next bytes of a body that is being read. An
  // HTTP/2 stream whose body stalls is answered as a failed read, then reset.
  // HTTP/2 also ends a connection whose open streams wait this long without
  // a byte from the client while no handler runs and nothing waits to be sent.
  std::chrono::milliseconds body_stall_time{60'000};
  // The longest a write may wait for the client to take the bytes: a response
  // or "100 Continue" (HTTP/1.1), any write of the connection (HTTP/2).
  std::chrono::milliseconds write_time{60'000};

  // HTTP/2: advertised in our SETTINGS. The header list size is enforced per
  // stream (the stream is reset); the stream count against the handlers
  // running, those of streams the client has reset included (a stream beyond
  // is refused with REFUSED_STREAM).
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
