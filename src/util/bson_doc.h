#pragma once
// BsonDoc: an owned BSON document (RAII over bson_t), movable, copyable by
// deep copy. The record writers answer documents as BsonDoc, and the store
// takes and answers them.

#include <bson/bson.h>

#include <string>

namespace quellith {

class BsonDoc {
 public:
  BsonDoc() : doc_(bson_new()) {}
  // Takes ownership of a heap document made by bson_new / bson_copy.
  explicit BsonDoc(bson_t* owned) : doc_(owned) {}
  static BsonDoc copy_of(const bson_t* doc) { return BsonDoc(bson_copy(doc)); }
  ~BsonDoc() { reset(nullptr); }

  BsonDoc(BsonDoc&& other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }
  BsonDoc& operator=(BsonDoc&& other) noexcept {
    if (this != &other) {
      bson_t* taken = other.doc_;
      other.doc_ = nullptr;
      reset(taken);
    }
    return *this;
  }
  BsonDoc(const BsonDoc& other) : doc_(other.doc_ ? bson_copy(other.doc_) : nullptr) {}
  BsonDoc& operator=(const BsonDoc& other) {
    if (this != &other) reset(other.doc_ ? bson_copy(other.doc_) : nullptr);
    return *this;
  }

  bson_t* get() { return doc_; }
  const bson_t* get() const { return doc_; }

  // Canonical extended JSON, for tests and diagnostics.
  std::string to_json() const {
    size_t len = 0;
    char* s = bson_as_canonical_extended_json(get(), &len);
    std::string out(s ? s : "", s ? len : 0);
    bson_free(s);
    return out;
  }

 private:
  // A raw pointer: unique_ptr<bson_t> trips -Wignored-attributes (bson_t is
  // declared with an alignment attribute).
  void reset(bson_t* next) {
    if (doc_) bson_destroy(doc_);
    doc_ = next;
  }
  bson_t* doc_ = nullptr;
};

}  // namespace quellith
