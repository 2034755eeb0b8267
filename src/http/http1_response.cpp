// The HTTP/1.1 response head, written by hand so that every header name goes
// out exactly as the road wrote it (lower case).

#include "http/http1_response.h"

#include <charconv>
#include <string_view>

#include "http/http_date.h"

namespace quellith::http {

namespace {

void append_number(std::string& out, std::size_t n) {
  // A 64-bit size has at most 20 digits, so the conversion cannot run out of room and its error
  // code can be ignored.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;
  out.append(digits, end);
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ", 2);
  out.append(value);
  out.append("\r\n", 2);
}

// Headers the connection writes itself.
bool connection_owned(std::string_view name) {
  // The match is case-sensitive and relies on lower-case names: "Date" would pass and go out
  // beside the date written later.
  return name == "content-length" || name == "connection" || name == "date" || name == "transfer-encoding" ||
         name == "keep-alive";
}

}  // namespace

bool append_http1_head(std::string& out, const Response& response, bool head_request, ConnectionHeader connection) {
  out.append("HTTP/1.1 ", 9);
  append_number(out, response.status);
  out.push_back(' ');
  out.append(reason_phrase(response.status));
  out.append("\r\n", 2);

  for (const auto& field : response.headers.fields()) {
    if (connection_owned(field.name)) continue;
    append_field(out, field.name, field.value);
  }
  append_field(out, "date", http_date_now());

  bool with_body = false;
  if (!status_without_body(response.status)) {
    auto given = response.headers.find("content-length");
    // A given length counts only for HEAD, where the body may be absent. Otherwise the body's real
    // size is sent: a stated 10 over a 5-byte body goes out as 5.
    if (head_request && given) {
      append_field(out, "content-length", *given);
    } else {
      out.append("content-length: ", 16);
      append_number(out, response.body.size());
      out.append("\r\n", 2);
      // An empty body still gets its length of 0, but leaves the caller nothing to write.
      with_body = !head_request && !response.body.empty();
    }
  }

  if (connection == ConnectionHeader::close) append_field(out, "connection", "close");
  if (connection == ConnectionHeader::keep_alive) append_field(out, "connection", "keep-alive");
  // The blank line ends the head, so every field must be appended before it.
  out.append("\r\n", 2);
  return with_body;
}

}  // namespace quellith::http
