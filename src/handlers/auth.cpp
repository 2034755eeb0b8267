// Registration, login and password recovery. Each handler runs its steps in
// order and answers the first that ends the request; store, hashing and token
// failures are logged, refusals are not, and failed audit writes, counts and
// resets are passed over. Password hashing and checking run on the compute
// pool. Each handler holds the address's account lock while it reads, checks,
// counts and saves, so that requests on one account see each other's writes.

#include "handlers/auth.h"

#include <utility>

#include "auth/jwt.h"
#include "auth/password.h"
#include "handlers/compute.h"
#include "handlers/error_response.h"
#include "json/writer.h"
#include "models/audit_log.h"
#include "models/user.h"
#include "util/clock.h"
#include "util/logging.h"
#include "validation/validate.h"

namespace quellith {

std::string AuthResponse::to_json() const {
  json::Writer w;
  w.begin_object();
  w.key("token");
  w.string(token);
  w.key("user_id");
  w.string(user_id);
  w.key("email");
  w.string(email);
  w.key("username");
  w.string(username);
  w.end_object();
  return w.take();
}

namespace handlers {
namespace {

constexpr std::string_view kTarget = "quellith_backend::handlers::auth";
constexpr std::string_view kNoClientAddress = "0.0.0.0";

// A PHC string of the service's own algorithm and rounds, for no account. A
// login for an address of no user, and a recovery for an address of no user
// or of one that cannot recover, is checked against it, so that its 401
// takes as long as the 401 of a wrong password or phrase.
constexpr std::string_view kTimingEqualiserHash =
    "$pbkdf2-sha256$i=600000,l=32$LF3zjt4HyO/aywHU10WJNw$uXYtN51ZY9rqejkI2j6yQLrL4h84kd9DFEPGrZl8Mfc";

// The work of one check of `secret` against a stored hash, for a refusal that
// has no hash to check; its answer is of no use.
boost::asio::awaitable<void> equalise_timing(AppState state, std::string secret) {
  auto checked =
      co_await on_compute(state, [&] { return PasswordService::verify_password(secret, kTimingEqualiserHash); });
  (void)checked;
}

// Writes an audit entry; the outcome is ignored.
boost::asio::awaitable<void> audit(AppState state, AuditEventType event, std::optional<ObjectId> user_id,
                                   std::string email) {
  auto written = co_await state.audit_logger().log_event(event, user_id, std::move(email),
                                                         std::string(kNoClientAddress), std::nullopt, std::nullopt);
  (void)written;
}

// Counts a failed login; the outcome is ignored.
boost::asio::awaitable<void> count_failure(AppState state, std::string email) {
  auto counted = co_await state.account_lockout().record_failed_attempt(std::move(email));
  (void)counted;
}

// The signed access token of a user, or the token service's error.
Result<std::string> issue_token(const AppState& state, const ObjectId& id, const std::string& email,
                                std::int32_t token_version) {
  Claims claims = Claims::create(id.to_hex(), email, token_version,
                                 state.jwt_service().access_token_expiry_minutes(), now_seconds());
  return state.jwt_service().generate_tokens(claims);
}

http::Response invalid_credentials() { return error_response(401, "invalid credentials"); }

http::Response account_locked() {
  return http::json_response(
      429,
      R"({"error":"account is temporarily locked due to too many failed attempts","retry_after":"please try again later"})");
}

}  // namespace

boost::asio::awaitable<http::Response> register_user(AppState state, http::Json<RegisterRequest> body) {
  RegisterRequest& request = body.value;

  // 1. Validate.
  if (auto failures = validation::validate(request); !failures.empty()) co_return validation_failure(failures);

  ObjectId user_id;
  User user;
  {
    // Registrations of one address wait for each other from the look-up of
    // the address to the insert, so two arriving together give one 201 and
    // one 409.
    KeyedLock::Guard serialised = co_await state.accounts().lock(request.email);

    // 2. The address must be free.
    auto existing = co_await state.db().find_user_by_email(request.email);
    if (!existing) {
      log_failure(kTarget, "Failed to check user existence", existing.error(), state.log_span());
      co_return error_response(500, "database error");
    }
    if (*existing) co_return error_response(409, "user already exists");

    // 3. Build the user (hashes the password and the phrase).
    std::optional<std::string_view> phrase;
    if (request.recovery_phrase) phrase = *request.recovery_phrase;
    auto created = co_await on_compute(
        state, [&] { return User::create(request.email, request.username, request.password, phrase); });
    if (!created) {
      log_failure(kTarget, "Failed to create user", created.error(), state.log_span());
      co_return error_response(500, "failed to create user");
    }
    user = std::move(*created);

    // 4. Store it.
    auto stored = co_await state.db().create_user(user);
    if (!stored) {
      log_failure(kTarget, "Failed to save user", stored.error(), state.log_span());
      co_return error_response(500, "database error");
    }
    // A successful insert always answers the identifier it stored.
    if (!*stored) {
      log_failure(kTarget, "Failed to save user", "no identifier for the inserted user", state.log_span());
      co_return error_response(500, "database error");
    }
    user_id = **stored;
  }

  // 5. Audit the new account.
  co_await audit(state, AuditEventType::login_success, user_id, request.email);

  // 6. Issue the token.
  auto token = issue_token(state, user_id, user.email, user.token_version);
  if (!token) {
    log_failure(kTarget, "Failed to generate token", token.error(), state.log_span());
    co_return error_response(500, "failed to generate token");
  }

  // 7. Answer.
  AuthResponse answer{std::move(*token), user_id.to_hex(), request.email, request.username};
  co_return http::json_response(201, answer.to_json());
}

boost::asio::awaitable<http::Response> login(AppState state, http::Json<LoginRequest> body) {
  LoginRequest& request = body.value;

  // 1. Validate.
  if (auto failures = validation::validate(request); !failures.empty()) co_return validation_failure(failures);

  // Attempts on one address run one at a time, from the lock check to the
  // count or the reset, so each sees the failures counted before it.
  KeyedLock::Guard serialised = co_await state.accounts().lock(request.email);

  // 2. Refuse a locked account before anything else.
  auto locked = co_await state.account_lockout().check_lockout(request.email);
  if (!locked) {
    log_failure(kTarget, "Failed to check lockout status", locked.error(), state.log_span());
  } else if (*locked) {
    co_return account_locked();
  }

  // 3. Look the user up.
  auto found = co_await state.db().find_user_by_email(request.email);
  if (!found) {
    log_failure(kTarget, "Failed to find user", found.error(), state.log_span());
    co_return error_response(500, "database error");
  }

  // 4. No such user: the same answer, and the same work, as a wrong password.
  if (!*found) {
    co_await equalise_timing(state, request.password);
    co_await count_failure(state, request.email);
    serialised.unlock();
    co_await audit(state, AuditEventType::login_failed, std::nullopt, request.email);
    co_return invalid_credentials();
  }
  User& user = **found;

  // 5. A stored user without an identifier is unusable.
  if (!user._id) co_return error_response(500, "invalid user state");

  // 6. Check the password.
  auto matches = co_await on_compute(state, [&] { return user.verify_password(request.password); });
  if (!matches) {
    log_failure(kTarget, "Failed to verify password", matches.error(), state.log_span());
    co_return error_response(500, "authentication error");
  }
  if (!*matches) {
    co_await count_failure(state, request.email);
    serialised.unlock();
    co_await audit(state, AuditEventType::login_failed, user._id, request.email);
    co_return invalid_credentials();
  }

  // 7. Reset the failed-login count.
  auto reset = co_await state.account_lockout().reset_attempts(request.email);
  (void)reset;
  serialised.unlock();

  // 8. Issue the token.
  auto token = issue_token(state, *user._id, user.email, user.token_version);
  if (!token) {
    log_failure(kTarget, "Failed to generate token", token.error(), state.log_span());
    co_return error_response(500, "failed to generate token");
  }

  // 9. Audit the login.
  co_await audit(state, AuditEventType::login_success, user._id, request.email);

  // 10. Answer.
  AuthResponse answer{std::move(*token), user._id->to_hex(), user.email, user.username};
  co_return http::json_response(200, answer.to_json());
}

boost::asio::awaitable<http::Response> recover_password(AppState state, http::Json<RecoverPasswordRequest> body) {
  RecoverPasswordRequest& request = body.value;

  // 1. Validate.
  if (auto failures = validation::validate(request); !failures.empty()) co_return validation_failure(failures);

  // From the look-up to the save, no other request changes this account.
  KeyedLock::Guard serialised = co_await state.accounts().lock(request.email);

  // 2. Look the user up; no such user costs one check like a wrong phrase.
  auto found = co_await state.db().find_user_by_email(request.email);
  if (!found) {
    log_failure(kTarget, "Failed to find user", found.error(), state.log_span());
    co_return error_response(500, "database error");
  }
  if (!*found) {
    co_await equalise_timing(state, request.recovery_phrase);
    co_return invalid_credentials();
  }
  User& user = **found;

  // 3. Check the phrase (no match when recovery is off or no phrase is
  // stored, which costs one check all the same).
  const bool has_phrase = user.recovery_enabled && user.recovery_phrase_hash;
  if (!has_phrase) co_await equalise_timing(state, request.recovery_phrase);
  auto matches = co_await on_compute(state, [&] { return user.verify_recovery_phrase(request.recovery_phrase); });
  if (!matches) {
    log_failure(kTarget, "Failed to verify recovery phrase", matches.error(), state.log_span());
    co_return error_response(500, "authentication error");
  }
  if (!*matches) co_return invalid_credentials();

  // 4. Set the new password; the token version rises by one.
  auto updated = co_await on_compute(state, [&] { return user.update_password(request.new_password); });
  if (!updated) {
    log_failure(kTarget, "Failed to update password", updated.error(), state.log_span());
    co_return error_response(500, "failed to update password");
  }

  // 5. Save the whole user (which also drops the failed-login keys).
  auto saved = co_await state.db().update_user(user);
  if (!saved) {
    log_failure(kTarget, "Failed to save user", saved.error(), state.log_span());
    co_return error_response(500, "database error");
  }
  serialised.unlock();

  // 6. Audit the recovery.
  co_await audit(state, AuditEventType::password_recovery, user._id, request.email);

  // 7. Answer.
  co_return http::empty_response(204);
}

}  // namespace handlers
}  // namespace quellith
