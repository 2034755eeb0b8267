#pragma once
// What the store's record requests share: the insert of a record under its
// own or a fresh identifier, the filter on one identifier, and the reading of
// found documents into records (a find-one's document, none being absent; a
// find-all's documents, one unreadable document failing them all).

#include <bson/bson.h>

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <utility>
#include <vector>

#include "db/collection.h"
#include "models/document_writer.h"
#include "models/object_id.h"
#include "util/bson_doc.h"
#include "util/result.h"

namespace quellith::db {

// {"_id": id}
inline BsonDoc id_filter(const ObjectId& id) {
  BsonDoc filter;
  docwrite::append_oid(filter.get(), "_id", id);
  return filter;
}

// Inserts the record's document; a record without an identifier gets a fresh
// one, written as the document's first key. Answers the stored identifier.
template <class T>
boost::asio::awaitable<Result<std::optional<ObjectId>>> insert_record(const Collection& collection, T record,
                                                                       BsonDoc (*to_document)(const T&)) {
  if (!record._id) record._id = ObjectId::generate();
  Result<void> inserted = co_await collection.insert_one(to_document(record));
  if (!inserted) co_return err(std::move(inserted).error());
  co_return record._id;
}

template <class T>
using RecordReader = Result<T> (*)(const bson_t*);

template <class T>
Result<std::optional<T>> read_found(Result<std::optional<BsonDoc>> found, RecordReader<T> read) {
  if (!found) return err(std::move(found).error());
  if (!*found) return std::optional<T>{};
  Result<T> record = read((*found)->get());
  if (!record) return err(std::move(record).error());
  return std::optional<T>(std::move(*record));
}

template <class T>
Result<std::vector<T>> read_all(Result<std::vector<BsonDoc>> found, RecordReader<T> read) {
  if (!found) return err(std::move(found).error());
  std::vector<T> records;
  records.reserve(found->size());
  for (const BsonDoc& doc : *found) {
    Result<T> record = read(doc.get());
    if (!record) return err(std::move(record).error());
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace quellith::db
