// Form-encoded pair splitting for the query-string reader.

#include "http/query.h"

#include "http/percent.h"
#include "util/utf8.h"

namespace quellith::http {
namespace {

// Takes one pair off the raw query per call, cutting at separators before decoding, so an escaped
// "%26" or "%3D" becomes text and never splits a pair.
std::string decode_part(std::string_view raw) {
  std::string decoded = form_decode(raw);
  if (is_valid_utf8(decoded)) return decoded;
  return utf8_lossy(decoded);
}

}  // namespace

bool FormPairs::next(std::string& name, std::string& value) {
  while (!rest_.empty()) {
    const std::size_t amp = rest_.find('&');
    const std::string_view pair = rest_.substr(0, amp);
    rest_ = amp == std::string_view::npos ? std::string_view{} : rest_.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    name = decode_part(pair.substr(0, eq));
    // A pair without '=', such as "flag", is all name; its value is set empty so the caller's
    // previous one doesn't linger.
    value = eq == std::string_view::npos ? std::string{} : decode_part(pair.substr(eq + 1));
    return true;
  }
  return false;
}

}  // namespace quellith::http
