// The stored-share reader on arbitrary bytes, taken both as a document
// (bson_init_static) and as a copied one (bson_new_from_data), and through
// the reader of any BSON value for each top-level element. The bytes are
// also framed as a document's elements (length prefix and terminator added),
// so that most inputs reach the reader's key and value handling, and read as
// a recipe for a document made of the share's own keys (so that readable
// shares come up often). A document that reads must write back to a document
// that reads as the same share.

#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bson_inputs.h"
#include "models/share.h"

namespace {

bool same(const quellith::Share& a, const quellith::Share& b) {
  return a._id == b._id && a.owner_id == b.owner_id && a.target_user_id == b.target_user_id &&
         a.resource_type == b.resource_type && a.resource_id == b.resource_id && a.permissions == b.permissions &&
         a.expires_at == b.expires_at && a.created_at == b.created_at && a.active == b.active;
}

void round_trip(const quellith::Share& share) {
  const quellith::BsonDoc written = quellith::share_to_document(share);
  auto reread = quellith::share_from_bson(written.get());
  if (!reread || !same(*reread, share)) std::abort();
}

// Reads `bytes` as a document, and each of its top-level values as a share
// (documents, arrays and plain values alike).
void read_all_ways(const std::uint8_t* bytes, std::size_t size) {
  quellith::fuzz::read_all_ways(
      bytes, size,
      [](const bson_t* doc) {
        if (auto share = quellith::share_from_bson(doc)) round_trip(*share);
      },
      [](const bson_value_t& value) {
        if (auto share = quellith::share_from_bson_value(value)) round_trip(*share);
      });
}

// Consumes bytes of the input one at a time; zero once it is used up.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::int64_t next_i64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | next();
    return static_cast<std::int64_t>(v);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

void append_oid(bson_t* doc, const char* key, Bytes& in) {
  std::uint8_t bytes[12];
  for (auto& b : bytes) b = in.next();
  bson_oid_t oid;
  bson_oid_init_from_data(&oid, bytes);
  BSON_APPEND_OID(doc, key, &oid);
}

void append_names(bson_t* doc, const char* key, Bytes& in) {
  static const char* const kNames[] = {"read", "write", "delete", "share", "admin", "Read", "read "};
  bson_t array;
  BSON_APPEND_ARRAY_BEGIN(doc, key, &array);
  const int n = in.next() % 4;
  for (int i = 0; i < n; ++i) {
    char index[4];
    std::snprintf(index, sizeof index, "%d", i);
    // Mostly the five names.
    const std::uint8_t pick = in.next();
    const char* name = kNames[pick < 240 ? pick % 5 : 5 + pick % 2];
    BSON_APPEND_UTF8(&array, index, name);
  }
  bson_append_array_end(doc, &array);
}

// Appends `key` with a value of its own type.
void append_field(bson_t* doc, int field, const char* key, Bytes& in) {
  switch (field) {
    case 3: {
      const char text[3] = {static_cast<char>('a' + in.next() % 26), static_cast<char>('a' + in.next() % 26), 0};
      BSON_APPEND_UTF8(doc, key, text);
      break;
    }
    case 5:
      append_names(doc, key, in);
      break;
    case 6:
    case 7:
      BSON_APPEND_DATE_TIME(doc, key, in.next_i64());
      break;
    case 8:
      BSON_APPEND_BOOL(doc, key, in.next() & 1);
      break;
    default:
      append_oid(doc, key, in);
      break;
  }
}

// A share document shaped by the input: each of the nine keys, in order, is
// written with a value of its type (most often), left out, null, or of
// another type; then the input may add a repeated or an unknown key.
bson_t* recipe_document(Bytes in) {
  static const char* const kKeys[] = {"_id",         "owner_id",   "target_user_id", "resource_type", "resource_id",
                                      "permissions", "expires_at", "created_at",     "active"};
  bson_t* doc = bson_new();
  for (int field = 0; field < 9; ++field) {
    switch (in.next() % 8) {
      case 5:
        break;
      case 6:
        BSON_APPEND_NULL(doc, kKeys[field]);
        break;
      case 7:
        BSON_APPEND_INT32(doc, kKeys[field], in.next());
        break;
      default:
        append_field(doc, field, kKeys[field], in);
        break;
    }
  }
  while (!in.empty()) {
    const int field = in.next() % 9;
    if (in.next() & 1) {
      append_field(doc, field, kKeys[field], in);
    } else {
      BSON_APPEND_INT64(doc, field % 2 ? "Owner_id" : "note", in.next_i64());
    }
  }
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_all_ways(data, size);

  const std::vector<std::uint8_t> framed = quellith::fuzz::framed_as_document(data, size);
  read_all_ways(framed.data(), framed.size());

  bson_t* recipe = recipe_document(Bytes(data, size));
  read_all_ways(bson_get_data(recipe), recipe->len);
  bson_destroy(recipe);

  if (bson_t* copy = bson_new_from_data(data, size)) {
    (void)quellith::share_from_bson(copy);
    bson_destroy(copy);
  }
  return 0;
}
