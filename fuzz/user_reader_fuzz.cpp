// The stored-user reader on arbitrary bytes, taken as a document, framed as a
// document's elements, and through the reader of any BSON value for each
// top-level element. A document that reads must write back to a document
// that reads as the same user.

#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bson_inputs.h"
#include "models/user.h"

namespace {

bool same(const quellith::User& a, const quellith::User& b) {
  return a._id == b._id && a.email == b.email && a.username == b.username && a.password_hash == b.password_hash &&
         a.recovery_phrase_hash == b.recovery_phrase_hash && a.recovery_enabled == b.recovery_enabled &&
         a.token_version == b.token_version && a.created_at == b.created_at && a.last_active == b.last_active &&
         a.email_verified == b.email_verified && a.verification_token == b.verification_token &&
         a.verification_expires == b.verification_expires;
}

void round_trip(const quellith::User& user) {
  const quellith::BsonDoc written = quellith::user_to_document(user);
  auto reread = quellith::user_from_bson(written.get());
  if (!reread || !same(*reread, user)) std::abort();
}

void read_all_ways(const std::uint8_t* bytes, std::size_t size) {
  quellith::fuzz::read_all_ways(
      bytes, size,
      [](const bson_t* doc) {
        if (auto user = quellith::user_from_bson(doc)) round_trip(*user);
      },
      [](const bson_value_t& value) {
        if (auto user = quellith::user_from_bson_value(value)) round_trip(*user);
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_all_ways(data, size);

  const std::vector<std::uint8_t> framed = quellith::fuzz::framed_as_document(data, size);
  read_all_ways(framed.data(), framed.size());
  return 0;
}
