#pragma once
// Reading a connection string into the driver's options: the driver's own
// parser, plus the DNS seed-list look-up of a "mongodb+srv" string with the
// driver's checks of it, so that a name that does not resolve, or a seed list
// the driver would refuse, fails here rather than when the client is made.

#include <mongoc/mongoc.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "db/dns_resolver.h"
#include "util/result.h"

namespace quellith::db {

struct UriDeleter {
  void operator()(mongoc_uri_t* uri) const { mongoc_uri_destroy(uri); }
};
using UriPtr = std::unique_ptr<mongoc_uri_t, UriDeleter>;

// Parses `text`; failures answer the driver's message unchanged, or the text
// of the failed DNS look-up or seed-list check. May block on DNS: call it on
// the store threads.
Result<UriPtr> parse_connection_string(std::string_view text);

// The same, asking `resolver` for a seed list.
Result<UriPtr> parse_connection_string(std::string_view text, DnsResolver& resolver);

// Sets both the connect and the server-selection timeout, replacing whatever
// the string said.
void set_timeouts(mongoc_uri_t* uri, std::int32_t milliseconds);

}  // namespace quellith::db
