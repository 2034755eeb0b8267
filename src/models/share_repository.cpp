// ShareRepository: the requests on "shares" behind the store's share
// operations. Listing reads every match whole: one unreadable share fails
// the listing.

#include "models/document_reader.h"
#include "models/document_writer.h"
#include "models/share.h"

namespace quellith {

namespace asio = boost::asio;

namespace {

// MongoDB keeps _id unique within a collection, so this filter matches one share at most.
db::BsonDoc id_filter(const ObjectId& id) {
  db::BsonDoc filter;
  docwrite::append_oid(filter.get(), "_id", id);
  return filter;
}

}  // namespace

asio::awaitable<Result<std::optional<ObjectId>>> ShareRepository::create(Share share) const {
  // The identifier is set before the document is built, so the inserted document carries it and it
  // can be returned without asking the server. An identifier the caller already set is kept.
  if (!share._id) share._id = ObjectId::generate();
  Result<void> inserted = co_await shares_.insert_one(share_to_document(share));
  if (!inserted) co_return err(std::move(inserted).error());
  co_return share._id;
}

asio::awaitable<Result<std::optional<Share>>> ShareRepository::find_by_id(ObjectId id) const {
  co_return docread::read_found(co_await shares_.find_one(id_filter(id)), share_from_bson);
}

asio::awaitable<Result<std::vector<Share>>> ShareRepository::find_by_target(ObjectId target_user_id) const {
  db::BsonDoc filter;
  docwrite::append_oid(filter.get(), "target_user_id", target_user_id);
  // Only the active flag is filtered here. Shares past their expires_at are still returned, and
  // holds_permission tests the expiry itself.
  bson_append_bool(filter.get(), "active", -1, true);
  Result<std::vector<db::BsonDoc>> found = co_await shares_.find_all(std::move(filter));
  if (!found) co_return err(std::move(found).error());
  std::vector<Share> shares;
  shares.reserve(found->size());
  for (const db::BsonDoc& doc : *found) {
    // The first document that cannot be read ends the loop, and the shares read before it are
    // dropped with the list.
    Result<Share> share = share_from_bson(doc.get());
    if (!share) co_return err(std::move(share).error());
    shares.push_back(std::move(*share));
  }
  co_return shares;
}

asio::awaitable<Result<void>> ShareRepository::replace_by_id(Share share) const {
  // A record without an identifier names no stored share: nothing is sent.
  if (!share._id) co_return ok;
  // The whole document is replaced, so an optional member that is empty in this share removes its
  // key from the stored one. Pass a fully loaded share, not a partly filled one.
  co_return co_await shares_.replace_one(id_filter(*share._id), share_to_document(share));
}

asio::awaitable<Result<void>> ShareRepository::delete_by_id(ObjectId id) const {
  co_return co_await shares_.delete_one(id_filter(id));
}

}  // namespace quellith
