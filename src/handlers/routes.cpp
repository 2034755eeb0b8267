// The route table. Its order is part of the answers: a path's "allow" value
// lists the path's methods in the order they are registered here (HEAD right
// after GET), so moving a row changes what a 405 carries.

#include "handlers/routes.h"

#include "handlers/auth.h"
#include "handlers/bind.h"
#include "handlers/health.h"
#include "handlers/permissions.h"
#include "handlers/sessions.h"
#include "handlers/shares.h"
#include "handlers/users.h"
#include "http/road.h"
#include "http/router.h"
#include "middleware/cors.h"
#include "middleware/security_headers.h"
#include "middleware/trace.h"

namespace quellith {

std::shared_ptr<const http::Service> build_router(AppState state) {
  using handlers::bind;
  http::Router router;

  // Service core.
  router.add("GET", "/health", bind(state, handlers::health_check));
  router.add("HEAD", "/health", bind(state, handlers::health_check));
  router.add("GET", "/ready", bind(state, handlers::ready_check));

  // Registration, login and password recovery.
  router.add("POST", "/api/auth/register", bind(state, handlers::register_user));
  router.add("POST", "/api/auth/login", bind(state, handlers::login));
  router.add("POST", "/api/auth/recover-password", bind(state, handlers::recover_password));

  // The signed-in user's account.
  router.add("GET", "/api/users/me", bind(state, handlers::get_profile));
  router.add("PUT", "/api/users/me", bind(state, handlers::update_profile));
  router.add("DELETE", "/api/users/me", bind(state, handlers::delete_account));
  router.add("POST", "/api/users/me/change-password", bind(state, handlers::change_password));
  router.add("GET", "/api/users/me/settings", bind(state, handlers::get_settings));
  router.add("PUT", "/api/users/me/settings", bind(state, handlers::update_settings));

  // Shares and the permission check.
  router.add("POST", "/api/shares", bind(state, handlers::create_share));
  router.add("GET", "/api/shares", bind(state, handlers::list_shares));
  router.add("PUT", "/api/shares/:id", bind(state, handlers::update_share));
  router.add("DELETE", "/api/shares/:id", bind(state, handlers::delete_share));
  router.add("POST", "/api/permissions/check", bind(state, handlers::check_permission));

  // Session placeholders. "/api/sessions/all" is a literal, so it wins over ":id".
  router.add("GET", "/api/sessions", bind(state, handlers::get_sessions));
  router.add("DELETE", "/api/sessions/:id", bind(state, handlers::revoke_session));
  router.add("DELETE", "/api/sessions/all", bind(state, handlers::revoke_all_sessions));

  // The request layers around the table, outermost first.
  using Road = http::Road<middleware::SecurityHeaders, middleware::RequestTrace, middleware::CrossOrigin>;
  return std::make_shared<const Road>(std::move(router), middleware::SecurityHeaders{}, middleware::RequestTrace{},
                                      middleware::CrossOrigin{});
}

}  // namespace quellith
