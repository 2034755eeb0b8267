// Input extraction: path parameters, the JSON content type and body, and the
// plain-text rejections of each input.

#include "http/inputs.h"

#include <boost/beast/core/string.hpp>

#include "http/percent.h"
#include "util/utf8.h"

namespace quellith::http {

namespace {

bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// A token character of an HTTP header (RFC 9110 tchar).
bool is_token(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

using boost::beast::iequals;

// Parameters after the subtype's ';': `name=value` pairs separated by ';',
// blanks allowed before a name and after a quoted value, a value either a
// token run or a quoted string.
bool valid_parameters(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    // Name.
    std::size_t name_start = i;
    while (i < n && is_token(s[i])) ++i;
    if (i == n || s[i] != '=' || i == name_start) return false;
    ++i;
    // Value.
    if (i < n && s[i] == '"') {
      // A quote right after the opening one is content, not the end.
      std::size_t value_start = ++i;
      while (i < n && !(s[i] == '"' && i > value_start)) {
        if (static_cast<unsigned char>(s[i]) < 0x20 || s[i] == 0x7f) return false;
        ++i;
      }
      if (i == n) return false;  // unclosed
      ++i;
      while (i < n && s[i] == ' ') ++i;
      if (i < n && s[i] != ';') return false;
      if (i < n) ++i;
    } else {
      std::size_t value_start = i;
      while (i < n && is_token(s[i])) ++i;
      if (i < n) {
        if (s[i] != ';' || i == value_start) return false;
        ++i;
      }
    }
  }
  return true;
}

}  // namespace

Result<std::string, Response> path_param(const Request& request, std::string_view name) {
  std::string decoded = percent_decode(request.param(name).value_or(std::string_view()));
  if (!is_valid_utf8(decoded)) {
    return err(text_response(400, "Invalid URL: Invalid UTF-8 in `" + std::string(name) + "`"));
  }
  return decoded;
}

Response missing_claims() {
  return text_response(500,
                       "Missing request extension: Extension of type `quellith_backend::auth::jwt::Claims` "
                       "was not found. Perhaps you forgot to add it?");
}

bool is_json_content_type(std::string_view value) {
  if (!is_visible_ascii(value)) return false;

  // Type: a non-empty token run up to '/'.
  std::size_t slash = 0;
  while (slash < value.size() && is_token(value[slash])) ++slash;
  if (slash == 0 || slash == value.size() || value[slash] != '/') return false;
  std::string_view type = value.substr(0, slash);

  // Subtype: a token run up to ';' or the end; its suffix follows the last '+'.
  std::size_t start = slash + 1;
  std::size_t end = start;
  while (end < value.size() && is_token(value[end])) ++end;
  if (end < value.size() && (value[end] != ';' || end == start)) return false;
  std::string_view subtype = value.substr(start, end - start);
  if (end < value.size() && !valid_parameters(value.substr(end + 1))) return false;

  if (!iequals(type, "application")) return false;
  if (iequals(subtype, "json")) return true;
  auto plus = subtype.rfind('+');
  return plus != std::string_view::npos && plus > 0 && iequals(subtype.substr(plus + 1), "json");
}

boost::asio::awaitable<Result<std::string, Response>> read_json_body(std::optional<std::string> content_type,
                                                                      std::shared_ptr<BodySource> body) {
  // Content type first: a refused one leaves the body unread.
  if (!content_type || !is_json_content_type(*content_type)) {
    co_return err(text_response(415, "Expected request with `Content-Type: application/json`"));
  }
  if (!body) co_return std::string();

  // The whole body, refused as soon as it grows past the limit.
  auto bytes = co_await body->read_all(kBodyLimit);
  if (!bytes) {
    const BodyError& e = bytes.error();
    if (e.kind == BodyError::Kind::too_large) {
      co_return err(text_response(413, "Failed to buffer the request body: length limit exceeded"));
    }
    co_return err(text_response(400, "Failed to buffer the request body: " + e.text));
  }
  co_return std::move(*bytes);
}

Response json_rejection(const json::Error& error) {
  if (error.kind == json::Error::Kind::syntax) {
    return text_response(400, "Failed to parse the request body as JSON: " + error.message);
  }
  return text_response(422, "Failed to deserialize the JSON body into the target type: " + error.message);
}

Response query_rejection(const std::string& message) {
  return text_response(400, "Failed to deserialize query string: " + message);
}

}  // namespace quellith::http
