#pragma once
// Helpers for the record tests: documents from extended JSON, a BSON value
// wrapped in a holder document, the keys and types of a document, and a
// table of values that a reader must refuse.

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/bson_doc.h"

namespace quellith::test {

inline BsonDoc doc(const std::string& json) {
  bson_error_t error;
  bson_t* parsed = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(json.data()),
                                      static_cast<ssize_t>(json.size()), &error);
  if (parsed == nullptr) throw std::runtime_error("bad test JSON: " + std::string(error.message) + ": " + json);
  return BsonDoc(parsed);
}

// `json` as a document in which the text `marker` is replaced, byte for
// byte, by `bytes` of the same length: texts that are not UTF-8, which no
// JSON source can hold.
inline BsonDoc doc_with_bytes(const std::string& json, std::string_view marker, std::string_view bytes) {
  if (marker.size() != bytes.size()) throw std::runtime_error("marker and bytes differ in length");
  const BsonDoc parsed = doc(json);
  std::string data(reinterpret_cast<const char*>(bson_get_data(parsed.get())), parsed.get()->len);
  const std::size_t at = data.find(marker);
  if (at == std::string::npos) throw std::runtime_error("no marker in test JSON: " + json);
  data.replace(at, marker.size(), bytes);
  return BsonDoc(bson_new_from_data(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Any BSON value, held as the value of "v" in a document of its own.
class Value {
 public:
  explicit Value(const std::string& json) : holder_(doc("{\"v\": " + json + "}")) {
    bson_iter_t iter;
    if (!bson_iter_init_find(&iter, holder_.get(), "v")) throw std::runtime_error("no value");
    value_ = *bson_iter_value(&iter);
  }
  const bson_value_t& get() const { return value_; }

 private:
  BsonDoc holder_;
  bson_value_t value_{};
};

struct KeyType {
  std::string key;
  bson_type_t type;
  bool operator==(const KeyType&) const = default;
};

inline std::vector<KeyType> keys_and_types(const bson_t* document) {
  std::vector<KeyType> out;
  bson_iter_t iter;
  if (!bson_iter_init(&iter, document)) throw std::runtime_error("corrupt document");
  while (bson_iter_next(&iter)) out.push_back({bson_iter_key(&iter), bson_iter_type(&iter)});
  return out;
}

inline std::ostream& operator<<(std::ostream& os, const KeyType& kt) {
  return os << kt.key << ":0x" << std::hex << static_cast<int>(kt.type) << std::dec;
}

// A value that a reader must refuse, and the text of the refusal.
struct ReadCase {
  const char* name;
  std::string json;
  std::string error;
};

// Expects `read(json)` to fail with the case's text for every case.
template <class Read>
void expect_refusals(const std::vector<ReadCase>& cases, Read read) {
  for (const ReadCase& c : cases) {
    auto refused = read(c.json);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.error) << c.name;
  }
}

}  // namespace quellith::test
