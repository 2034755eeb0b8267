// The route table, in its order. The order fixes each path's "allow" value
// (its methods in registration order, HEAD right after GET), so a row keeps
// its place even while its neighbours are still missing.

#include "handlers/routes.h"

#include "handlers/bind.h"
#include "handlers/health.h"
#include "handlers/sessions.h"
#include "http/road.h"
#include "http/router.h"

namespace quellith {

std::shared_ptr<const http::Service> build_router(AppState state) {
  using handlers::bind;
  http::Router router;

  // Service core.
  router.add("GET", "/health", bind(state, handlers::health_check));
  router.add("HEAD", "/health", bind(state, handlers::health_check));
  router.add("GET", "/ready", bind(state, handlers::ready_check));

  // Registration, login and password recovery, then the account, share and
  // permission routes, go here in the table's order (rows 3 to 16), e.g.
  //   router.add("POST", "/api/auth/login", bind(state, handlers::login));
  // A handler's parameter types name its inputs (see handlers/bind.h).

  // Session placeholders. "/api/sessions/all" is a literal, so it wins over ":id".
  router.add("GET", "/api/sessions", bind(state, handlers::get_sessions));
  router.add("DELETE", "/api/sessions/:id", bind(state, handlers::revoke_session));
  router.add("DELETE", "/api/sessions/all", bind(state, handlers::revoke_all_sessions));

  return std::make_shared<const http::Road>(std::move(router));
}

}  // namespace quellith
