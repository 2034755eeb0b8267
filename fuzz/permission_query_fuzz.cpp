// The permission check's query path on arbitrary query strings: the query
// reader into CheckPermissionQuery, then the client-name matching of the
// permission. A query that reads must read back the same once its values are
// percent-encoded again, and the full Unicode lower-casing must match one of
// the five names exactly when ASCII lower-casing does.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "handlers/permissions.h"
#include "handlers/shares.h"
#include "http/query.h"
#include "models/permission.h"
#include "util/utf8.h"

namespace {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quellith;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);

  auto read = http::read_query<CheckPermissionQuery>(raw);
  if (!read) return 0;
  const CheckPermissionQuery& q = *read;
  if (!is_valid_utf8(q.resource_type) || !is_valid_utf8(q.resource_id) || !is_valid_utf8(q.permission)) std::abort();

  // The decoded values survive a second trip through the reader.
  const std::string again = "permission=" + percent_encode(q.permission) + "&resource_id=" +
                            percent_encode(q.resource_id) + "&resource_type=" + percent_encode(q.resource_type);
  auto reread = http::read_query<CheckPermissionQuery>(again);
  if (!reread || reread->resource_type != q.resource_type || reread->resource_id != q.resource_id ||
      reread->permission != q.permission) {
    std::abort();
  }

  // No character outside ASCII lower-cases into one of the five names.
  const std::vector<Permission> parsed = parse_permission_names({q.permission});
  const auto ascii = permission_from_name(ascii_lower(q.permission));
  if (parsed.size() > 1 || parsed.empty() != !ascii.has_value()) std::abort();
  if (ascii && parsed.front() != *ascii) std::abort();
  return 0;
}
