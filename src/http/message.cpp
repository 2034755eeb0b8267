// Header storage, request target splitting and the common answers.

#include "http/message.h"

#include <boost/beast/core/string.hpp>

#include <algorithm>

namespace quellith::http {

namespace {

using boost::beast::iequals;

// Room for the fields of a usual request or answer, so that they are not
// moved as the list grows, and for their texts.
constexpr std::size_t kUsualFields = 16;
constexpr std::size_t kBlockBytes = 1024;

}  // namespace

Headers::Headers(const Headers& other) { *this = other; }

// Copying the views as they are would leave them pointing into `other`'s blocks, so each text is
// kept again here. Texts added as static become owned copies too, and names keep the case they
// were stored in.
Headers& Headers::operator=(const Headers& other) {
  // Clearing first would destroy the source of a self-assignment.
  if (this == &other) return *this;
  fields_.clear();
  blocks_.clear();
  block_used_ = block_size_ = 0;
  fields_.reserve(other.fields_.size());
  for (const Field& f : other.fields_) fields_.push_back({keep(f.name, false), keep(f.value, false)});
  return *this;
}

// Copies `text` into the current block, or a new one when it does not fit.
// Header names are ASCII: lowering them consults no locale.
std::string_view Headers::keep(std::string_view text, bool lower_case) {
  if (text.empty()) return {};
  // With 1000 of 1024 bytes used, a 30-byte text opens a new block and the last 24 bytes stay
  // unused; a 3000-byte text gets a block of exactly 3000. Older blocks stay where they are,
  // because fields still view them.
  if (blocks_.empty() || block_size_ - block_used_ < text.size()) {
    block_size_ = std::max(kBlockBytes, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size_));
    block_used_ = 0;
  }
  // Growing `blocks_` moves only the owning pointers, not the arrays, so views handed out earlier
  // still hold.
  char* out = blocks_.back().get() + block_used_;
  block_used_ += text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out[i] = lower_case && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return {out, text.size()};
}

// The first match in insertion order wins. The view may point into this list's blocks, so it must
// not outlive them.
std::optional<std::string_view> Headers::find(std::string_view name) const {
  for (const auto& f : fields_) {
    if (iequals(f.name, name)) return f.value;
  }
  return std::nullopt;
}

std::size_t Headers::count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(fields_.begin(), fields_.end(), [&](const Field& f) { return iequals(f.name, name); }));
}

// Removing drops only the field entries, not their bytes, so a `value` that views the field being
// replaced can still be copied by `add`. Replaced texts keep their room in the blocks until the
// list is assigned over or destroyed.
void Headers::set(std::string_view name, std::string_view value) {
  remove(name);
  add(name, value);
}

void Headers::set_static(std::string_view name, std::string_view value) {
  remove(name);
  add_static(name, value);
}

// Stores the views without copying or lowering them: both texts must outlive the list, as string
// literals do.
void Headers::add_static(std::string_view name, std::string_view value) {
  if (fields_.capacity() == 0) fields_.reserve(kUsualFields);
  fields_.push_back({name, value});
}

void Headers::add(std::string_view name, std::string_view value) {
  if (fields_.capacity() == 0) fields_.reserve(kUsualFields);
  // Both are copied before the field is added: `value` may be a view into
  // this list.
  const std::string_view kept_name = keep(name, true);
  const std::string_view kept_value = keep(value, false);
  fields_.push_back({kept_name, kept_value});
}

void Headers::remove(std::string_view name) {
  // Drops every field of that name, duplicates included.
  std::erase_if(fields_, [&](const Field& f) { return iequals(f.name, name); });
}

std::string_view Request::path() const {
  std::string_view t(target);
  // The query goes first, so that a "://" or '/' inside it cannot be taken for part of the
  // address.
  t = t.substr(0, t.find('?'));
  // An absolute-form target ("http://host:port/path") names its path after
  // the authority; without one the path is "/".
  if (t.empty() || t.front() == '/') return t;
  const std::size_t scheme_end = t.find("://");
  if (scheme_end == std::string_view::npos) return t;
  const std::size_t slash = t.find('/', scheme_end + 3);
  return slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
}

// Splits at the first '?', so "/a?b?c" gives "b?c"; "/a" and "/a?" both give an empty query.
std::string_view Request::query() const {
  std::string_view t(target);
  auto q = t.find('?');
  return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

// Names compare case-sensitively, unlike header names, and the view points into this request's
// `params`.
std::optional<std::string_view> Request::param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return std::string_view(v);
  }
  return std::nullopt;
}

// Without a '#', `find` gives npos and the whole target comes back.
std::string_view without_fragment(std::string_view target) { return target.substr(0, target.find('#')); }

Response empty_response(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

namespace {

// `content_type` is a constant.
Response typed_response(unsigned status, std::string_view content_type, std::string body) {
  Response r;
  r.status = status;
  r.headers.set_static("content-type", content_type);
  r.body = std::move(body);
  return r;
}

}  // namespace

Response text_response(unsigned status, std::string body) {
  return typed_response(status, "text/plain; charset=utf-8", std::move(body));
}

Response json_response(unsigned status, std::string json) {
  return typed_response(status, "application/json", std::move(json));
}

// A status not listed gives an empty phrase.
std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

}  // namespace quellith::http
