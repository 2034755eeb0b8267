// The authentication layer: bearer token, signature and expiry through the
// token service, then the revocation check against the stored token version.

#include "middleware/auth.h"

#include <boost/beast/core/string.hpp>

#include <string>

#include "models/object_id.h"
#include "util/clock.h"

namespace quellith::middleware {
namespace {

constexpr std::string_view kMissing = "missing bearer token";
constexpr std::string_view kInvalid = "invalid token";
constexpr std::string_view kExpired = "token expired";
constexpr std::string_view kRevoked = "token revoked";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

using boost::beast::iequals;

// Only an integer of equal value admits the claims; a missing key or another
// type revokes them. No stored user, or a store that fails, lets the claims
// pass: the handler then meets the absence or the failure in its own store
// call and answers it.
bool admits(const FoundTokenVersion& stored, std::int32_t token_version) {
  if (!stored || !*stored) return true;
  return (*stored)->integer == token_version;
}
}  // namespace

std::optional<std::string_view> bearer_token(std::string_view authorization) {
  std::string_view value = trim(authorization);
  std::size_t blank = 0;
  while (blank < value.size() && !is_blank(value[blank])) ++blank;
  if (!iequals(value.substr(0, blank), "bearer")) return std::nullopt;
  std::string_view token = trim(value.substr(blank));
  if (token.empty()) return std::nullopt;
  return token;
}

http::Response auth_refusal(std::string_view message) {
  // The messages are fixed texts without characters that JSON escapes.
  auto response = http::json_response(401, "{\"error\":\"" + std::string(message) + "\"}");
  response.headers.set("www-authenticate", "Bearer");
  return response;
}

Result<Claims, http::Response> verify_token(const AppState& state, const http::Request& request) {
  // The token.
  std::optional<std::string_view> header = request.headers.find("authorization");
  std::optional<std::string_view> token = header ? bearer_token(*header) : std::nullopt;
  if (!token) return err(auth_refusal(kMissing));

  // Form, algorithm, signature, claims and expiry.
  auto verified = state.jwt_service().verify(*token, now_seconds());
  if (!verified) {
    return err(auth_refusal(verified.error() == JwtService::VerifyError::expired ? kExpired : kInvalid));
  }
  return std::move(verified).value();
}

boost::asio::awaitable<Result<Claims, http::Response>> authenticate(AppState state,
                                                                    Result<Claims, http::Response> verified) {
  if (!verified) co_return err(std::move(verified).error());

  // Revocation by the stored token version.
  auto id = ObjectId::parse(verified->sub);
  if (!id) co_return verified;
  const FoundTokenVersion stored = co_await state.db().find_token_version(*id);
  if (!admits(stored, verified->token_version)) co_return err(auth_refusal(kRevoked));
  co_return verified;
}

boost::asio::awaitable<Result<Caller, http::Response>> authenticate_caller(AppState state,
                                                                          Result<Claims, http::Response> verified) {
  if (!verified) co_return err(std::move(verified).error());
  Caller caller{std::move(*verified), std::nullopt};

  // Revocation by the stored token version, and the record of an admitted caller.
  auto id = ObjectId::parse(caller.claims.sub);
  if (!id) co_return caller;
  CallerRecords records = co_await state.db().find_token_version_then_user(
      *id, [token_version = caller.claims.token_version](const FoundTokenVersion& stored) {
        return admits(stored, token_version);
      });
  if (!records.user) co_return err(auth_refusal(kRevoked));
  caller.record = std::move(records.user);
  co_return caller;
}

}  // namespace quellith::middleware
