#pragma once
// A handler's inputs, taken from the request in the order the route declares
// them. Each answers its value or the rejection that ends the request before
// the handler runs (plain text, "text/plain; charset=utf-8").
//
// The framework's inputs, which a handler declares by parameter type:
//   http::PathId        the `id` path parameter, percent-decoded
//   http::Query<T>      the query string read into record T
//   http::Json<T>       the body read into record T (always last)
// The application adds its own inputs beside these where it binds its
// handlers to routes.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/limits.h"
#include "http/message.h"
#include "http/query.h"
#include "json/reader.h"
#include "util/result.h"

namespace quellith::http {

struct PathId {
  std::string value;
};
template <class T>
struct Query {
  T value;
};
template <class T>
struct Json {
  T value;
};

// The path parameter `name`, percent-decoded; refused when the decoded bytes
// are not UTF-8. A malformed escape ("%zz") is kept as it is.
Result<std::string, Response> path_param(const Request& request, std::string_view name);
inline Result<std::string, Response> path_id(const Request& request) { return path_param(request, "id"); }

// The answer for a route whose caller's claims no layer attached.
Response missing_claims();

// Whether a "content-type" value names JSON: visible ASCII and tabs, a media
// type "application/json" or "application/<x>+json" (names case-insensitive),
// parameters allowed.
bool is_json_content_type(std::string_view value);

// The first two steps of a JSON input: the content type (the body is not read
// when it is refused), then the whole body up to kBodyLimit bytes. A
// request without a body reads as empty.
boost::asio::awaitable<Result<std::string, Response>> read_json_body(std::optional<std::string> content_type,
                                                                      std::shared_ptr<BodySource> body);

// The rejections of the parsing step and of the query string.
Response json_rejection(const json::Error& error);
Response query_rejection(const std::string& message);

template <class T>
Result<T, Response> query_input(const Request& request) {
  auto read = read_query<T>(request.query());
  if (!read) return err(query_rejection(read.error()));
  return std::move(*read);
}

template <class T>
boost::asio::awaitable<Result<T, Response>> json_input(std::optional<std::string> content_type,
                                                       std::shared_ptr<BodySource> body) {
  auto bytes = co_await read_json_body(std::move(content_type), std::move(body));
  if (!bytes) co_return err(std::move(bytes).error());
  auto parsed = json::read<T>(*bytes);
  if (!parsed) co_return err(json_rejection(parsed.error()));
  co_return std::move(*parsed);
}

// The same, with the header and body taken from `request` before suspending.
template <class T>
boost::asio::awaitable<Result<T, Response>> json_input(const Request& request) {
  std::optional<std::string> content_type;
  if (auto v = request.headers.find("content-type")) content_type.emplace(*v);
  return json_input<T>(std::move(content_type), request.body);
}

}  // namespace quellith::http
