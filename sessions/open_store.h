// The postgres session store as start-up makes it: refused unless it has a
// role of its own that the handlers' role cannot reach.
#ifndef KORVO_SESSIONS_OPEN_STORE_H_
#define KORVO_SESSIONS_OPEN_STORE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sessions/pg_store.h"

namespace sessions {

struct OpenedStore {
  // Null when refused; refusal says why in one line (both roles and the
  // SQL that mends it).
  std::unique_ptr<PgSessionStore> store;
  std::string refusal;
  // Set when the roles could not be checked now (a database unreachable):
  // the store checks before its first use and answers errors until then.
  std::string warning;
};

// store_params: SessionStoreParams; handlers_params: paramsdb. Refused when
// store_params is empty or the check finds the tables within the handlers'
// reach (or both connect as one role).
OpenedStore OpenStore(const std::string& store_params, const std::string& handlers_params,
                      int64_t cache_ms, int64_t timeout_ms);

}  // namespace sessions

#endif  // KORVO_SESSIONS_OPEN_STORE_H_
