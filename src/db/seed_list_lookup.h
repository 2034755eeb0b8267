#pragma once
// Looks up the DNS seed list of a "mongodb+srv" connection string: its SRV
// record (at least one host) and its optional TXT record. The driver repeats
// the look-up itself when the client pool is made; this one exists so that a
// name that does not resolve is found while the string is being read.

#include <string>
#include <string_view>

#include "util/result.h"

namespace quellith::db {

// Blocks on DNS: call it on the store threads. `service` is the SRV service
// name ("mongodb" unless the string sets srvServiceName). The error text
// names the failed DNS look-up and the record asked for.
Result<void> look_up_seed_list(std::string_view host, std::string_view service);

}  // namespace quellith::db
