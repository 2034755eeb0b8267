// Raw bytes as the frames a client sends after the HTTP/2 preface, into one
// server session over an in-memory stream whose output is discarded.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_service.h"
#include "http/http2_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quellith::fuzz::feed_connection(data, size, [](auto stream, auto service) {
    return quellith::http::serve_http2(std::move(stream), std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"), service, {});
  });
  return 0;
}
