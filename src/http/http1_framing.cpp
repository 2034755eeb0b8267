/*
 * Judges the framing of an HTTP/1.1 message from views of its raw bytes. The line checks look for
 * line feeds and accept data that has only partly arrived; the fold check alone carries state
 * between calls, in the caller's flag. The transfer coding check flattens the header values into
 * one list and decides from where chunked stands in it.
 */
#include "http/http1_framing.h"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <string>

namespace quellith::http {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_chunked(std::string_view coding) { return boost::beast::iequals(coding, "chunked"); }

}  // namespace

bool line_longer_than(std::string_view data, std::size_t limit) {
  // Two bytes past the limit leave room for CRLF. With limit 4, "abcd\r\n" has its feed at 5,
  // stepped back to 4, and passes; six bytes without a feed are already too long, while five may
  // still be "abcd\r".
  std::size_t end = data.substr(0, limit + 2).find('\n');
  if (end == std::string_view::npos) return data.size() >= limit + 2;
  if (end > 0 && data[end - 1] == '\r') --end;
  return end > limit;
}

bool first_line_ends_in_bare_lf(std::string_view data) {
  const std::size_t end = data.find('\n');
  return end != std::string_view::npos && (end == 0 || data[end - 1] != '\r');
}

bool has_folded_line(std::string_view bytes, bool& after_lf) {
  for (char c : bytes) {
    if (after_lf && (c == ' ' || c == '\t')) return true;
    after_lf = c == '\n';
  }
  return false;
}

TransferCoding transfer_coding(const std::vector<std::string_view>& values) {
  if (values.empty()) return TransferCoding::none;
  // The codings in the order applied, across every field line; empty list
  // elements are no coding. A coding's parameters do not name it.
  std::vector<std::string_view> codings;
  for (std::string_view value : values) {
    while (true) {
      const std::size_t comma = value.find(',');
      std::string_view element = trim(value.substr(0, comma));
      element = trim(element.substr(0, element.find(';')));
      if (!element.empty()) codings.push_back(element);
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  // Values that name no coding, such as a lone comma, end here, as does "gzip" or "chunked, gzip".
  if (codings.empty() || !is_chunked(codings.back())) return TransferCoding::unreadable;
  codings.pop_back();
  if (std::any_of(codings.begin(), codings.end(), is_chunked)) return TransferCoding::unreadable;
  return codings.empty() ? TransferCoding::chunked : TransferCoding::unsupported;
}

}  // namespace quellith::http
