// Helpers for the account end-to-end tests (see account_api.h).

#include "e2e/account_api.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "auth/jwt.h"
#include "util/base64.h"

namespace quellith::test {

// Runs a server process for a test and talks to it in two ways: over HTTP, as a client would, and
// straight to its store through an inspector, past the service's own rules. The request helpers go
// through `send`, which adds the bearer token and checks the protocol of the reply. JSON is built
// by joining strings and read by searching for text, so values that would need escaping must not
// be passed in. Tokens can also be taken apart or signed here without asking the service.
std::optional<std::string> json_text(const std::string& json, const std::string& key) {
  const std::string marker = "\"" + key + "\":\"";
  auto start = json.find(marker);
  if (start == std::string::npos) return std::nullopt;
  start += marker.size();
  auto end = json.find('"', start);
  if (end == std::string::npos) return std::nullopt;
  return json.substr(start, end - start);
}

std::optional<std::int64_t> json_integer(const std::string& json, const std::string& key) {
  const std::string marker = "\"" + key + "\":";
  auto start = json.find(marker);
  if (start == std::string::npos) return std::nullopt;
  start += marker.size();
  std::size_t used = 0;
  try {
    // The substring runs to the end of the document, and `stoll` stops at the first character that
    // is no digit: from `1,"iat":5}` it reads 1. A value such as null or text, or a number too
    // large, makes it throw, which becomes nothing here.
    return std::stoll(json.substr(start), &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string token_payload(const std::string& token) {
  auto first = token.find('.');
  // Without a first dot, `first + 1` wraps to 0 and this search finds nothing either, so the check
  // below catches both cases before the positions are used.
  auto second = token.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos) throw std::runtime_error("not a token: " + token);
  // For `aa.bb.cc` the dots are at 2 and 5, so this takes two characters from 3, `bb`. The
  // signature is not checked.
  auto bytes = base64::decode(std::string_view(token).substr(first + 1, second - first - 1), base64::Alphabet::url);
  if (!bytes) throw std::runtime_error("payload not base64url: " + token);
  return std::string(bytes->begin(), bytes->end());
}

std::string error_body(const std::string& message) { return "{\"error\":\"" + message + "\"}"; }

// The members are built in the order they are declared: the inspector asks `server_` for its
// address and database, so `server_` must stay declared before it.
AccountApi::AccountApi(HttpVersion version, ServerOptions options)
    : version_(version), server_(std::move(options)), inspector_(server_.store_uri(), server_.database()) {}

HttpReply AccountApi::send(std::string method, const std::string& path, std::optional<std::string> body,
                           std::optional<std::string> token, std::vector<std::string> headers) {
  if (token) headers.push_back("authorization: Bearer " + *token);
  HttpReply reply = http_request({.method = std::move(method),
                                  .url = server_.base_url() + path,
                                  .headers = std::move(headers),
                                  .body = std::move(body),
                                  .version = version_});
  // A failed expectation does not stop the test, so the caller still gets the reply; a fall back
  // to another protocol version is reported with every request that meets it.
  EXPECT_EQ(reply.http_version, version_ == HttpVersion::http2 ? "2" : "1.1");
  return reply;
}

HttpReply AccountApi::post(const std::string& path, std::string body, std::optional<std::string> token) {
  return send("POST", path, std::move(body), std::move(token), {"content-type: application/json"});
}

HttpReply AccountApi::put(const std::string& path, std::string body, std::optional<std::string> token) {
  return send("PUT", path, std::move(body), std::move(token), {"content-type: application/json"});
}

HttpReply AccountApi::get(const std::string& path, std::optional<std::string> token) {
  return send("GET", path, std::nullopt, std::move(token));
}

HttpReply AccountApi::del(const std::string& path, std::optional<std::string> token) {
  return send("DELETE", path, std::nullopt, std::move(token));
}

Account AccountApi::register_account(const std::string& email, const std::string& password,
                                     std::optional<std::string> recovery_phrase, const std::string& username) {
  std::string body = "{\"email\":\"" + email + "\",\"username\":\"" + username + "\",\"password\":\"" + password + "\"";
  // Without a phrase the key is left out altogether, not sent as null.
  if (recovery_phrase) body += ",\"recovery_phrase\":\"" + *recovery_phrase + "\"";
  body += "}";
  HttpReply reply = post("/api/auth/register", body);
  // Throwing ends the test here, before it goes on with an account that does not exist.
  if (reply.status != 201) {
    throw std::runtime_error("registration of " + email + " answered " + std::to_string(reply.status) + " " +
                             reply.body);
  }
  return Account{email, password, json_text(reply.body, "token").value_or(""),
                 json_text(reply.body, "user_id").value_or("")};
}

HttpReply AccountApi::login(const std::string& email, const std::string& password) {
  return post("/api/auth/login", "{\"email\":\"" + email + "\",\"password\":\"" + password + "\"}");
}

std::string AccountApi::sign(const std::string& sub, const std::string& email, std::int32_t token_version,
                             std::uint64_t iat, std::uint64_t exp) const {
  JwtService service(server_.jwt_secret(), 15);
  // The claims are filled by position, with `exp` before `iat`, the reverse of this method's
  // parameters. Both have the same type, so a mix-up would still compile.
  Claims claims{sub, exp, iat, sub, email, token_version};
  auto token = service.generate_tokens(claims);
  if (!token) throw std::runtime_error(token.error());
  return *token;
}

std::optional<BsonPtr> AccountApi::user_document(const std::string& email) const {
  return inspector_.find_one("users", "{\"email\":\"" + email + "\"}");
}

std::vector<BsonPtr> AccountApi::audit_entries(const std::string& email) const {
  return inspector_.find("audit_logs", "{\"email\":\"" + email + "\"}");
}

void AccountApi::set_user_fields(const std::string& email, const std::string& set_json) const {
  // `set_json` goes in as it stands and must be a whole JSON object, such as
  // {"password_hash":"x"}. The service does not see this write, so a test can store values that
  // its endpoints would refuse.
  inspector_.command("{\"update\":\"users\",\"updates\":[{\"q\":{\"email\":\"" + email + "\"},\"u\":{\"$set\":" +
                     set_json + "}}]}");
}

}  // namespace quellith::test
