#pragma once
// The protocol-neutral request and response. The HTTP/1.1 and HTTP/2
// connections both build a Request, hand it to the one service road, and write
// back the Response it answers. Nothing protocol-specific reaches a handler.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace quellith::http {

// Header names are kept in lower case; every header goes out that way. The
// list owns copies of the texts it is given, in a few blocks of its own
// (one allocation for a usual request or answer), except for constant texts
// given to `set_static` and `add_static`, which it only refers to.
class Headers {
 public:
  struct Field {
    std::string_view name;
    std::string_view value;
  };

  Headers() = default;
  Headers(const Headers& other);
  Headers& operator=(const Headers& other);
  Headers(Headers&&) noexcept = default;
  Headers& operator=(Headers&&) noexcept = default;

  // First value under `name` (case-insensitive), if any.
  std::optional<std::string_view> find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name).has_value(); }
  std::size_t count(std::string_view name) const;
  // Replaces every value under `name` by one value.
  void set(std::string_view name, std::string_view value);
  // The same for a lower-case name and a value that both live as long as
  // the program (string literals, constants): neither is copied.
  void set_static(std::string_view name, std::string_view value);
  // Adds a value beside those already present.
  void add(std::string_view name, std::string_view value);
  // The same for constants, as with `set_static`.
  void add_static(std::string_view name, std::string_view value);
  void remove(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::string_view keep(std::string_view text, bool lower_case);

  std::vector<Field> fields_;
  // Owned texts, appended to the last block while it has room; a block never
  // moves, so the views in `fields_` stay valid when the list is moved.
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_used_ = 0;
  std::size_t block_size_ = 0;
};

// Why a body could not be read whole.
struct BodyError {
  enum class Kind { too_large, transport };
  Kind kind;
  std::string text;  // "length limit exceeded" or the transport's error text
};

// A request body that has not been read yet. The JSON body input reads it only
// after the content type has been accepted, so a refused body stays unread.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Reads the whole body; fails as soon as more than `limit` bytes arrive.
  virtual boost::asio::awaitable<Result<std::string, BodyError>> read_all(std::size_t limit) = 0;
};

struct Request {
  std::string method;   // as sent, e.g. "GET"
  std::string target;   // the request URI as received: raw path and query
  // HTTP/2: ":scheme" "://" ":authority", which the target follows in the
  // request URI; empty over HTTP/1.1, whose target is the whole URI as sent.
  std::string origin;
  std::string version;  // "HTTP/1.1", "HTTP/1.0" or "HTTP/2.0"
  Headers headers;
  std::shared_ptr<BodySource> body;  // null when the request has no body

  // Filled on the way in: the trace span text for log lines written while the
  // request is handled, and the raw (still percent-encoded) path parameters.
  std::string span;
  std::vector<std::pair<std::string, std::string>> params;

  std::string_view path() const;   // target up to '?', without an absolute form's scheme and authority
  std::string_view query() const;  // after the first '?', empty if none
  std::optional<std::string_view> param(std::string_view name) const;
};

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;
};

// A request target without its fragment ("#..."), which clients do not send
// and no route or query ever sees.
std::string_view without_fragment(std::string_view target);

// Common answers.
Response empty_response(unsigned status);
Response text_response(unsigned status, std::string body);  // text/plain; charset=utf-8
Response json_response(unsigned status, std::string json);  // application/json

// The reason phrase of a status, as "Internal Server Error" for 500.
std::string_view reason_phrase(unsigned status);

}  // namespace quellith::http
