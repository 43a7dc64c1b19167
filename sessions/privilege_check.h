// Whether the handlers' database role (the one in paramsdb, whose SQL the
// read and write routes run) can reach the session store's tables. The
// store's schema and tables must be out of its reach entirely: no privilege
// on any table of the schema (SELECT, INSERT, UPDATE, DELETE, TRUNCATE,
// REFERENCES, TRIGGER), no USAGE on the schema, no ownership of either,
// counting what it has through role membership; and not a superuser. The
// store must connect as a role of its own.
#ifndef KORVO_SESSIONS_PRIVILEGE_CHECK_H_
#define KORVO_SESSIONS_PRIVILEGE_CHECK_H_

#include <string>

#include "sessions/store_conn.h"

namespace sessions {

struct RoleCheck {
  enum Verdict {
    kSafe,     // out of reach
    kUnsafe,   // reachable, or the setup is wrong: refuse to serve
    kUnknown,  // a database could not be asked
  };
  Verdict verdict = kUnknown;
  // For kUnsafe one line naming both roles and the SQL that mends it; for
  // kUnknown what failed.
  std::string message;
};

// Asks, through store (connected as the store's role; its tables made
// already), about the role that handlers_params connects as. schema: where
// the store's tables are.
RoleCheck CheckRoles(const std::string& handlers_params, StoreConn& store,
                     const std::string& schema, StoreConn::Deadline deadline);

}  // namespace sessions

#endif  // KORVO_SESSIONS_PRIVILEGE_CHECK_H_
