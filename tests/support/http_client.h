#pragma once
// A blocking libcurl client for end-to-end tests: one request over HTTP/1.1
// or HTTP/2 with prior knowledge, answering the status, the response headers
// as received (names and order kept) and the body.
//
//   HttpReply r = http_request({.method = "POST", .url = base + "/api/auth/login",
//                               .headers = {"content-type: application/json"},
//                               .body = R"({"email":"a@b.c"})"});
//   EXPECT_EQ(r.status, 200);

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quellith::test {

enum class HttpVersion { http1, http2 };

struct HttpRequestSpec {
  std::string method = "GET";
  std::string url{};
  std::vector<std::string> headers{};  // "name: value"
  std::optional<std::string> body{};
  HttpVersion version = HttpVersion::http1;
};

struct HttpReply {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer
  std::string body;
  std::string http_version;  // "1.1" or "2"

  // The first value under `name` (case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  // Every value under `name` (case-insensitive), in order.
  std::vector<std::string> header_values(std::string_view name) const;
};

// Throws std::runtime_error when the transfer itself fails.
HttpReply http_request(const HttpRequestSpec& spec);

}  // namespace quellith::test
