// Connection-string parsing with the seed-list look-up, and the timeouts.
#include "db/connection_string.h"

#include <string>

#include "db/client_pool.h"
#include "db/seed_list_lookup.h"

namespace quellith::db {

namespace {

// `resolver` null: the system's, made only for a seed list.
Result<UriPtr> parse(std::string_view text, DnsResolver* resolver) {
  init_driver();
  // A string_view need not end in a null character, which the driver's parser requires.
  const std::string owned(text);
  bson_error_t error{};
  UriPtr uri(mongoc_uri_new_with_error(owned.c_str(), &error));
  if (!uri) return err(std::string(error.message));

  // The host name is null for a plain "mongodb" string, which therefore skips DNS altogether.
  if (const char* srv_host = mongoc_uri_get_srv_hostname(uri.get()); srv_host != nullptr) {
    const char* service = mongoc_uri_get_srv_service_name(uri.get());
    const std::string_view service_name = service != nullptr ? service : "mongodb";
    Result<void> found = ok;
    if (resolver != nullptr) {
      found = look_up_seed_list(srv_host, service_name, *resolver);
    } else {
      SystemDnsResolver system;
      found = look_up_seed_list(srv_host, service_name, system);
    }
    // Only success or failure of the look-up is kept: the seeds are not written into `uri`, which
    // is returned as parsed. On failure the UriPtr frees it.
    if (!found) return err(std::move(found).error());
  }
  return uri;
}

}  // namespace

Result<UriPtr> parse_connection_string(std::string_view text) { return parse(text, nullptr); }

Result<UriPtr> parse_connection_string(std::string_view text, DnsResolver& resolver) { return parse(text, &resolver); }

// The two limits are separate: 10000 allows ten seconds for opening a connection and ten for
// finding a suitable server.
void set_timeouts(mongoc_uri_t* uri, std::int32_t milliseconds) {
  mongoc_uri_set_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, milliseconds);
  mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, milliseconds);
}

}  // namespace quellith::db
