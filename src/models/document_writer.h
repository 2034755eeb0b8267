#pragma once
// Small appenders shared by the record writers and the store filters.

#include <bson/bson.h>

#include <cstring>
#include <string_view>

#include "models/object_id.h"

namespace quellith::docwrite {

inline void append_oid(bson_t* doc, const char* key, const ObjectId& id) {
  bson_oid_t oid;
  std::memcpy(oid.bytes, id.bytes.data(), id.bytes.size());
  bson_append_oid(doc, key, -1, &oid);
}

inline void append_text(bson_t* doc, const char* key, std::string_view text) {
  bson_append_utf8(doc, key, -1, text.data(), static_cast<int>(text.size()));
}

}  // namespace quellith::docwrite
