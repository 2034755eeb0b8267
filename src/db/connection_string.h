#pragma once
// Reading a connection string into the driver's options: the driver's own
// parser, plus the DNS seed-list look-up of a "mongodb+srv" string, so that a
// name that does not resolve fails here rather than when the client is made.

#include <mongoc/mongoc.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "util/result.h"

namespace quellith::db {

struct UriDeleter {
  void operator()(mongoc_uri_t* uri) const { mongoc_uri_destroy(uri); }
};
using UriPtr = std::unique_ptr<mongoc_uri_t, UriDeleter>;

// Parses `text`; failures answer the driver's message unchanged, or the text
// of the failed DNS look-up. May block on DNS: call it on the store threads.
Result<UriPtr> parse_connection_string(std::string_view text);

// Sets both the connect and the server-selection timeout, replacing whatever
// the string said.
void set_timeouts(mongoc_uri_t* uri, std::int32_t milliseconds);

}  // namespace quellith::db
