#pragma once
// What the share and permission end-to-end tests have in common: one service
// and development store per test suite, run over HTTP/1.1 and HTTP/2; signed-in
// accounts from real registrations; calls with a bearer token; a reader for the
// share answers; and shares written straight into the store (with the C
// driver) for the states no request can make.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "auth/jwt.h"
#include "json/reader.h"
#include "json/record.h"
#include "support/devstore_process.h"
#include "support/http_client.h"
#include "support/server_process.h"
#include "util/clock.h"

namespace quellith::test::sharing {

// A share answer as read back from its JSON.
struct ShareAnswer {
  std::string id;
  std::string target_user_id;
  std::string resource_type;
  std::optional<std::string> resource_id;
  std::vector<std::string> permissions;
  std::optional<std::int64_t> expires_at;
  std::int64_t created_at = 0;
  bool active = false;
};

struct Account {
  std::string id;
  std::string email;
  std::string token;
};

}  // namespace quellith::test::sharing

template <>
struct quellith::json::Record<quellith::test::sharing::ShareAnswer> {
  using A = quellith::test::sharing::ShareAnswer;
  static constexpr std::string_view name = "ShareAnswer";
  static constexpr auto fields = std::make_tuple(
      json::field("id", &A::id), json::field("target_user_id", &A::target_user_id),
      json::field("resource_type", &A::resource_type), json::field("resource_id", &A::resource_id),
      json::field("permissions", &A::permissions), json::field("expires_at", &A::expires_at),
      json::field("created_at", &A::created_at), json::field("active", &A::active));
};

template <>
struct quellith::json::Record<quellith::test::sharing::Account> {
  using A = quellith::test::sharing::Account;
  static constexpr std::string_view name = "AuthResponse";
  static constexpr auto fields = std::make_tuple(json::field("token", &A::token), json::field("user_id", &A::id),
                                                 json::field("email", &A::email));
};

namespace quellith::test::sharing {

inline std::int64_t wall_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

inline std::string quoted_or_null(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : "null";
}

// The exact answer text of a share with these values (keys in their order,
// compact), for comparing whole bodies.
inline std::string share_json(const ShareAnswer& s) {
  std::string permissions;
  for (const std::string& p : s.permissions) permissions += (permissions.empty() ? "\"" : ",\"") + p + "\"";
  return R"({"id":")" + s.id + R"(","target_user_id":")" + s.target_user_id + R"(","resource_type":")" +
         s.resource_type + R"(","resource_id":)" + quoted_or_null(s.resource_id) + R"(,"permissions":[)" +
         permissions + R"(],"expires_at":)" + (s.expires_at ? std::to_string(*s.expires_at) : "null") +
         R"(,"created_at":)" + std::to_string(s.created_at) + R"(,"active":)" + (s.active ? "true" : "false") + "}";
}

// Reads a share answer; a failed read fails the test and answers an empty one.
inline ShareAnswer read_share(const std::string& body) {
  auto read = json::read<ShareAnswer>(body);
  EXPECT_TRUE(read) << body << ": " << (read ? "" : read.error().message);
  return read ? *read : ShareAnswer{};
}

class ShareApi : public ::testing::TestWithParam<HttpVersion> {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<ServerProcess>();
    store_ = std::make_unique<MongoInspector>(server_->store_uri(), server_->database());
  }
  static void TearDownTestSuite() {
    store_.reset();
    server_.reset();
  }

  // One request; `body` goes out as application/json.
  static HttpReply call(const std::string& method, const std::string& path, const Account* caller,
                        std::optional<std::string> body = std::nullopt) {
    std::vector<std::string> headers;
    if (caller != nullptr) headers.push_back("authorization: Bearer " + caller->token);
    if (body) headers.emplace_back("content-type: application/json");
    return http_request({.method = method,
                         .url = server_->base_url() + path,
                         .headers = std::move(headers),
                         .body = std::move(body),
                         .version = GetParam()});
  }
  static HttpReply call(const std::string& method, const std::string& path, const Account& caller,
                        std::optional<std::string> body = std::nullopt) {
    return call(method, path, &caller, std::move(body));
  }

  // A new account with an address no other test uses.
  static Account register_account(const std::string& tag) {
    static std::atomic<int> counter{0};
    const std::string email =
        tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "@example.com";
    HttpReply r = call("POST", "/api/auth/register", nullptr,
                       R"({"email":")" + email + R"(","username":")" + tag + R"(","password":"correct horse"})");
    EXPECT_EQ(r.status, 201) << r.body;
    auto account = json::read<Account>(r.body);
    EXPECT_TRUE(account) << r.body;
    return account ? *account : Account{};
  }

  // A caller whose token, signed with the service's secret, names `sub` as
  // its subject: for subjects that no registration gives.
  static Account with_subject(const std::string& sub) {
    JwtService service(server_->jwt_secret(), 15);
    auto token = service.generate_tokens(Claims::create(sub, "nobody@example.com", 0, 15, now_seconds()));
    EXPECT_TRUE(token);
    return Account{sub, "nobody@example.com", token ? *token : ""};
  }

  // POST "/api/shares" from `owner` to `target` with the given JSON members
  // after the target's address (`resource_type` and `permissions` at least).
  static HttpReply create(const Account& owner, const Account& target, const std::string& members) {
    return call("POST", "/api/shares", owner, R"({"target_user_email":")" + target.email + R"(",)" + members + "}");
  }
  // The same, expecting 201, answering the share.
  static ShareAnswer created(const Account& owner, const Account& target, const std::string& members) {
    HttpReply r = create(owner, target, members);
    EXPECT_EQ(r.status, 201) << r.body;
    return read_share(r.body);
  }

  // POST "/api/permissions/check" with a raw query string.
  static HttpReply check(const Account& caller, const std::string& query) {
    return call("POST", "/api/permissions/check?" + query, caller);
  }

  // Writes a share document as given (extended JSON) into "shares".
  static void insert_share(const std::string& json) { store_->insert_json("shares", json); }

  // The stored share with that identifier.
  static std::optional<BsonPtr> stored_share(const std::string& id) {
    return store_->find_one("shares", R"({"_id":{"$oid":")" + id + R"("}})");
  }

  // How many lines of the service's log contain `text`, once everything
  // logged for the requests answered so far has been written. (The log is
  // written in order by one worker, so a later request's trace line coming
  // out means every earlier line has.)
  static std::size_t log_lines_with(const std::string& text) {
    static std::atomic<int> probes{0};
    const std::string uri = "/ready?settle=" + std::to_string(probes++);
    (void)http_request({.url = server_->base_url() + uri, .version = GetParam()});
    const bool settled = server_->process()
                             .wait_for_line(Stream::out, contains(uri + " version="), std::chrono::seconds(10))
                             .has_value();
    EXPECT_TRUE(settled) << "the trace line of " << uri << " never came";
    std::size_t n = 0;
    for (const std::string& line : server_->process().lines(Stream::out)) n += line.find(text) != std::string::npos;
    return n;
  }

  static std::unique_ptr<ServerProcess> server_;
  static std::unique_ptr<MongoInspector> store_;
};

inline std::unique_ptr<ServerProcess> ShareApi::server_;
inline std::unique_ptr<MongoInspector> ShareApi::store_;

inline std::string protocol_name(const ::testing::TestParamInfo<HttpVersion>& info) {
  return info.param == HttpVersion::http1 ? "http1" : "http2";
}

}  // namespace quellith::test::sharing
