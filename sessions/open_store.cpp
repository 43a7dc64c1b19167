#include "sessions/open_store.h"

namespace sessions {

OpenedStore OpenStore(const std::string& store_params, const std::string& handlers_params,
                      int64_t cache_ms, int64_t timeout_ms) {
  OpenedStore opened;
  if (store_params.empty()) {
    opened.refusal =
        "session store: SessionStore = postgres needs SessionStoreParams, the connection of a"
        " role of the store's own that paramsdb's role cannot reach (deploy/session_role.sql);"
        " paramsdb's role would let every client's SQL read and write the sessions";
    return opened;
  }
  PgStoreOptions options;
  options.params = store_params;
  options.handlers_params = handlers_params;
  options.cache_lease = std::chrono::milliseconds(cache_ms);
  options.timeout = std::chrono::milliseconds(timeout_ms);
  auto store = std::make_unique<PgSessionStore>(std::move(options));
  RoleCheck check = store->CheckRoles();
  if (check.verdict == RoleCheck::kUnsafe) {
    opened.refusal = check.message;
    return opened;
  }
  if (check.verdict == RoleCheck::kUnknown) {
    opened.warning = check.message + "; sessions answer 503 until the check passes";
  }
  opened.store = std::move(store);
  return opened;
}

}  // namespace sessions
