// Raw bytes as the whole of what a client sends on one HTTP/1.1 connection,
// over an in-memory stream: requests, bodies, pipelining and refusals. Run
// with http1_fuzz.dict and inputs of up to 64 KiB, so that chunked bodies,
// their extensions and trailers are reached.

#include <cstddef>
#include <cstdint>

#include "fuzz_service.h"
#include "http/http1_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quellith::fuzz::feed_connection(data, size, [](auto stream, auto service) {
    return quellith::http::serve_http1(std::move(stream), boost::beast::flat_buffer{}, service, {});
  });
  return 0;
}
