#pragma once
// BsonDoc: an owned BSON document (RAII over bson_t), movable, copyable by
// deep copy. The store's operations take and answer documents as BsonDoc.

#include <bson/bson.h>

#include <memory>
#include <string>

namespace quellith::db {

class BsonDoc {
 public:
  BsonDoc() : doc_(bson_new()) {}
  // Takes ownership of a heap document made by bson_new / bson_copy.
  explicit BsonDoc(bson_t* owned) : doc_(owned) {}
  static BsonDoc copy_of(const bson_t* doc) { return BsonDoc(bson_copy(doc)); }

  BsonDoc(BsonDoc&&) noexcept = default;
  BsonDoc& operator=(BsonDoc&&) noexcept = default;
  BsonDoc(const BsonDoc& other) : doc_(bson_copy(other.get())) {}
  BsonDoc& operator=(const BsonDoc& other) {
    if (this != &other) doc_.reset(bson_copy(other.get()));
    return *this;
  }

  bson_t* get() { return doc_.get(); }
  const bson_t* get() const { return doc_.get(); }

  // Canonical extended JSON, for tests and diagnostics.
  std::string to_json() const {
    size_t len = 0;
    char* s = bson_as_canonical_extended_json(get(), &len);
    std::string out(s ? s : "", s ? len : 0);
    bson_free(s);
    return out;
  }

 private:
  struct Deleter {
    void operator()(bson_t* d) const { bson_destroy(d); }
  };
  std::unique_ptr<bson_t, Deleter> doc_;
};

}  // namespace quellith::db
