// Share: construction, the document written into "shares" and the reader of
// a stored document (permissions by their exact stored names).

#include "models/share.h"

#include <array>

#include "models/document_reader.h"
#include "models/document_writer.h"
#include "util/utf8.h"

namespace quellith {

namespace {

// An entry's position is the index that read_share_field switches on, so an entry moved or
// inserted here needs the same change there. The flag is false for the three optional members,
// whose keys share_to_document leaves out when they are empty.
constexpr std::array<docread::FieldName, 9> kShareFields{{
    {"_id", false},
    {"owner_id", true},
    {"target_user_id", true},
    {"resource_type", true},
    {"resource_id", false},
    {"permissions", true},
    {"expires_at", false},
    {"created_at", true},
    {"active", true},
}};

// Turns one array element into a Permission. The lookup runs before the UTF-8 check because a
// match is already one of five ASCII names; the check then only decides which error an unmatched
// name gets, and keeps ill-formed bytes out of the message text.
Result<Permission> read_permission(const bson_value_t& value, std::string_view field) {
  if (value.value_type != BSON_TYPE_UTF8) return err(docread::invalid_type(value, "enum Permission"));
  const std::string_view name(value.value.v_utf8.str, value.value.v_utf8.len);
  if (const auto p = permission_from_name(name)) return *p;
  if (!is_valid_utf8(name)) return err(docread::invalid_utf8(field));
  // For a stored "edit" the message reads: unknown variant `edit`, expected one of `read`,
  // `write`, `delete`, `share`, `admin`.
  std::string text = "unknown variant `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < std::size(kAllPermissions); ++i) {
    if (i > 0) text += ", ";
    text += '`';
    text += permission_name(kAllPermissions[i]);
    text += '`';
  }
  return err(std::move(text));
}

// Keeps the stored order and any duplicates, and ignores the element keys. An empty array gives an
// empty list; the first unreadable element fails the whole read.
Result<std::vector<Permission>> read_permissions(const bson_value_t& value, std::string_view field) {
  if (value.value_type != BSON_TYPE_ARRAY) return err(docread::invalid_type(value, "a sequence"));
  bson_iter_t iter;
  if (!bson_iter_init_from_data(&iter, value.value.v_doc.data, value.value.v_doc.data_len)) {
    return err("corrupt BSON document");
  }
  std::vector<Permission> out;
  while (bson_iter_next(&iter)) {
    Result<Permission> p = read_permission(*bson_iter_value(&iter), field);
    if (!p) return err(std::move(p).error());
    out.push_back(*p);
  }
  // bson_iter_next returns false both at the end and on damaged data, and only err_off tells them
  // apart. Without this test a damaged array would pass as a shorter list of permissions.
  if (iter.err_off != 0) return err("corrupt BSON document");
  return out;
}

// Reads the value of one field into its member, chosen by the field's position in kShareFields.
// The name is passed on only to the readers of text and permissions.
Result<void> read_share_field(Share& share, std::size_t index, const bson_value_t& v) {
  using namespace docread;
  const std::string_view name = kShareFields[index].name;
  switch (index) {
    case 0: return assign(share._id, read_optional(v, read_object_id));
    case 1: return assign(share.owner_id, read_object_id(v));
    case 2: return assign(share.target_user_id, read_object_id(v));
    case 3: return assign(share.resource_type, read_string(v, name));
    case 4: return assign(share.resource_id, read_optional(v, read_object_id));
    case 5: return assign(share.permissions, read_permissions(v, name));
    case 6: return assign(share.expires_at, read_optional(v, read_datetime));
    case 7: return assign(share.created_at, read_datetime(v));
    case 8: return assign(share.active, read_bool(v));
    default: return ok;
  }
}

}  // namespace

// Leaves _id empty; ShareRepository::create assigns one before the insert. The new share starts
// active, with the current time as created_at.
Share Share::create(ObjectId owner_id, ObjectId target_user_id, std::string resource_type,
                    std::optional<ObjectId> resource_id, std::vector<Permission> permissions,
                    std::optional<Instant> expires_at) {
  Share share;
  share.owner_id = owner_id;
  share.target_user_id = target_user_id;
  share.resource_type = std::move(resource_type);
  share.resource_id = resource_id;
  share.permissions = std::move(permissions);
  share.expires_at = expires_at;
  share.created_at = now_millis();
  share.active = true;
  return share;
}

BsonDoc share_to_document(const Share& share) {
  using docwrite::append_oid;
  BsonDoc out;
  bson_t* doc = out.get();
  if (share._id) append_oid(doc, "_id", *share._id);
  append_oid(doc, "owner_id", share.owner_id);
  append_oid(doc, "target_user_id", share.target_user_id);
  docwrite::append_text(doc, "resource_type", share.resource_type);
  if (share.resource_id) append_oid(doc, "resource_id", *share.resource_id);
  bson_t array;
  // The child array is written into the parent's buffer, so nothing else may be appended to doc
  // until bson_append_array_end closes it.
  bson_append_array_begin(doc, "permissions", -1, &array);
  for (std::size_t i = 0; i < share.permissions.size(); ++i) {
    // BSON arrays are keyed by decimal position, so three permissions get the keys "0", "1" and
    // "2".
    const std::string key = std::to_string(i);
    docwrite::append_text(&array, key.c_str(), permission_name(share.permissions[i]));
  }
  bson_append_array_end(doc, &array);
  // An empty expiry leaves the key out instead of storing a null, as with _id and resource_id
  // above.
  if (share.expires_at) bson_append_date_time(doc, "expires_at", -1, *share.expires_at);
  bson_append_date_time(doc, "created_at", -1, share.created_at);
  bson_append_bool(doc, "active", -1, share.active);
  return out;
}

Result<Share> share_from_bson_value(const bson_value_t& value) {
  return docread::read_record<Share>(value, kShareFields, "Share", read_share_field);
}

Result<Share> share_from_bson(const bson_t* document) { return share_from_bson_value(docread::document_value(document)); }

}  // namespace quellith
