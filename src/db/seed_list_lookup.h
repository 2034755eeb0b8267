#pragma once
// Looks up the DNS seed list of a "mongodb+srv" connection string and makes
// the driver's own checks of it: its SRV record (at least one host, every
// host inside the domain of the string's name) and its optional TXT record
// (at most one, holding only authSource, replicaSet and loadBalanced). The
// driver repeats the look-up itself when the client pool is made; this one
// exists so that a seed list it would refuse is found while the string is
// being read.

#include <string_view>

#include "db/dns_resolver.h"
#include "util/result.h"

namespace quellith::db {

// `host` is the string's name, `service` the SRV service name ("mongodb"
// unless the string sets srvServiceName). The error text names the DNS
// look-up and the record asked for, then what failed.
// With the system's resolver it blocks on DNS: call it on the store threads.
Result<void> look_up_seed_list(std::string_view host, std::string_view service, DnsResolver& resolver);

}  // namespace quellith::db
