// Connection-string parsing with the seed-list look-up, and the timeouts.
#include "db/connection_string.h"

#include <string>

#include "db/client_pool.h"
#include "db/seed_list_lookup.h"

namespace quellith::db {

Result<UriPtr> parse_connection_string(std::string_view text) {
  init_driver();
  const std::string owned(text);
  bson_error_t error{};
  UriPtr uri(mongoc_uri_new_with_error(owned.c_str(), &error));
  if (!uri) return err(std::string(error.message));

  if (const char* srv_host = mongoc_uri_get_srv_hostname(uri.get()); srv_host != nullptr) {
    const char* service = mongoc_uri_get_srv_service_name(uri.get());
    auto found = look_up_seed_list(srv_host, service != nullptr ? service : "mongodb");
    if (!found) return err(std::move(found).error());
  }
  return uri;
}

void set_timeouts(mongoc_uri_t* uri, std::int32_t milliseconds) {
  mongoc_uri_set_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, milliseconds);
  mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, milliseconds);
}

}  // namespace quellith::db
