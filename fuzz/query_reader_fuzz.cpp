// libFuzzer target: the query-string reader and percent-decoding. Every input
// must give a record of valid UTF-8 texts or a fault, never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "http/percent.h"
#include "http/query.h"
#include "util/utf8.h"

namespace {

// Feeds the raw input to the query reader through a small record, then to the percent-decoder and
// the UTF-8 helpers directly, whether or not the record was read. A broken rule ends in abort,
// which the fuzzer records as a crash.
struct Query {
  std::string resource_type;
  std::string resource_id;
  std::string permission;
  std::optional<std::string> note;
};

}  // namespace

template <>
struct quellith::json::Record<Query> {
  static constexpr std::string_view name = "CheckPermissionQuery";
  // Ties each query key to the member that receives its value.
  static constexpr auto fields =
      std::make_tuple(field("resource_type", &Query::resource_type), field("resource_id", &Query::resource_id),
                      field("permission", &Query::permission), field("note", &Query::note));
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quellith;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto q = http::read_query<Query>(text);
  if (q.has_value()) {
    if (!is_valid_utf8(q->resource_type) || !is_valid_utf8(q->resource_id) || !is_valid_utf8(q->permission)) {
      std::abort();
    }
  } else if (q.error().empty()) {
    // A refused query must say why.
    std::abort();
  }
  // Decoding may only shrink the text: "%41" is three bytes and becomes one.
  if (http::percent_decode(text).size() > text.size()) std::abort();
  if (!is_valid_utf8(utf8_lossy(text))) std::abort();
  (void)utf8_to_lower(utf8_lossy(text));
  return 0;
}
