#pragma once
// Checks on the raw bytes of an HTTP/1.1 message that decide how it is
// framed, beside the parser: its line lengths, folded header lines, bare line
// feeds and the transfer codings it names.

#include <cstddef>
#include <string_view>
#include <vector>

namespace quellith::http {

// Whether the line that starts `data` is longer than `limit` bytes (its line
// end not counted), as far as it has arrived.
bool line_longer_than(std::string_view data, std::size_t limit);

// Whether the first line of `data` ends in a line feed without a carriage
// return before it.
bool first_line_ends_in_bare_lf(std::string_view data);

// Whether a line of `bytes` begins with a blank or a tab, which continues the
// header line before it (obs-fold). `after_lf` carries whether the bytes read
// before ended a line; it is updated for the next call.
bool has_folded_line(std::string_view bytes, bool& after_lf);

// How the Transfer-Encoding values of a request frame its body.
enum class TransferCoding {
  none,         // no Transfer-Encoding: the length decides
  chunked,      // chunked alone
  unreadable,   // the body's end cannot be found: chunked is not the one final coding
  unsupported,  // chunked last, after a coding the service does not decode
};
TransferCoding transfer_coding(const std::vector<std::string_view>& values);

}  // namespace quellith::http
