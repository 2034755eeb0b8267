#pragma once
// Shared by the record-reader fuzz targets: the input taken as a document and
// as each of its top-level values, and the input framed as a document's
// elements (length prefix and terminator added) so that most inputs reach the
// reader's key and value handling.

#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quellith::fuzz {

// Calls `read_document(const bson_t*)` for `bytes` as a document and
// `read_value(const bson_value_t&)` for each of its top-level values.
template <class ReadDocument, class ReadValue>
void read_all_ways(const std::uint8_t* bytes, std::size_t size, ReadDocument read_document, ReadValue read_value) {
  bson_t view;
  if (!bson_init_static(&view, bytes, size)) return;
  read_document(&view);
  bson_iter_t it;
  if (!bson_iter_init(&it, &view)) return;
  while (bson_iter_next(&it)) read_value(*bson_iter_value(&it));
}

// The input with a document's length prefix and terminator around it.
inline std::vector<std::uint8_t> framed_as_document(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> framed(size + 5);
  const auto length = static_cast<std::uint32_t>(framed.size());
  framed[0] = static_cast<std::uint8_t>(length);
  framed[1] = static_cast<std::uint8_t>(length >> 8);
  framed[2] = static_cast<std::uint8_t>(length >> 16);
  framed[3] = static_cast<std::uint8_t>(length >> 24);
  if (size > 0) std::memcpy(framed.data() + 4, data, size);
  framed.back() = 0;
  return framed;
}

}  // namespace quellith::fuzz
