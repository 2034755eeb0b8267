#pragma once
// Helpers for the account end-to-end tests: one running service with its
// store, requests to its account routes over a chosen protocol, a reader of
// single keys of the service's compact JSON answers, the claims inside a
// token, and tokens made with the test secret.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/devstore_process.h"
#include "support/http_client.h"
#include "support/server_process.h"

namespace quellith::test {

// The text value of a top-level key in a compact JSON object without escapes
// (as the service's answers are for the test's inputs); nothing when absent.
std::optional<std::string> json_text(const std::string& json, const std::string& key);
// The integer value of a key, likewise.
std::optional<std::int64_t> json_integer(const std::string& json, const std::string& key);

// The decoded payload (the claims JSON) of a compact token.
std::string token_payload(const std::string& token);

struct Account {
  std::string email;
  std::string password;
  std::string token;
  std::string user_id;
};

class AccountApi {
 public:
  explicit AccountApi(HttpVersion version = HttpVersion::http1, ServerOptions options = {});

  ServerProcess& server() { return server_; }
  MongoInspector& store() { return inspector_; }
  HttpVersion version() const { return version_; }

  HttpReply send(std::string method, const std::string& path, std::optional<std::string> body = std::nullopt,
                 std::optional<std::string> token = std::nullopt, std::vector<std::string> headers = {});
  // With "content-type: application/json".
  HttpReply post(const std::string& path, std::string body, std::optional<std::string> token = std::nullopt);
  HttpReply put(const std::string& path, std::string body, std::optional<std::string> token = std::nullopt);
  HttpReply get(const std::string& path, std::optional<std::string> token = std::nullopt);
  HttpReply del(const std::string& path, std::optional<std::string> token = std::nullopt);

  // Registers (expects 201) and answers the account.
  Account register_account(const std::string& email, const std::string& password = "correct horse",
                           std::optional<std::string> recovery_phrase = std::nullopt,
                           const std::string& username = "someone");
  HttpReply login(const std::string& email, const std::string& password);

  // A token signed with the service's secret for these claims; `exp` and
  // `iat` are given, so a test can make one that has already expired.
  std::string sign(const std::string& sub, const std::string& email, std::int32_t token_version,
                   std::uint64_t iat, std::uint64_t exp) const;

  // The stored user of an address, and the audit entries of an address.
  std::optional<BsonPtr> user_document(const std::string& email) const;
  std::vector<BsonPtr> audit_entries(const std::string& email) const;
  // Runs {"update": "users", ...} with a $set on the user of `email`.
  void set_user_fields(const std::string& email, const std::string& set_json) const;

 private:
  HttpVersion version_;
  ServerProcess server_;
  MongoInspector inspector_;
};

// The error body the service answers, {"error":"<message>"}.
std::string error_body(const std::string& message);

}  // namespace quellith::test
