#include "sessions/privilege_check.h"

namespace sessions {
namespace {

RoleCheck Unknown(const base::Error& err, const char* what) {
  return {RoleCheck::kUnknown,
          std::string("session store: cannot check the roles (") + what + "): " + err.text()};
}

// What the handlers' role ($1) can do about the schema ($2): one row of
// flags, the store's role and both names quoted for the SQL of the fix.
constexpr char kReach[] =
    "SELECT current_user, quote_ident(current_user), quote_ident($1),"
    " coalesce((SELECT rolsuper FROM pg_roles WHERE rolname = $1), false),"
    " n.oid IS NOT NULL,"
    " n.oid IS NOT NULL AND has_schema_privilege($1, n.oid, 'USAGE'),"
    " n.oid IS NOT NULL AND pg_has_role($1, n.nspowner, 'MEMBER'),"
    " coalesce((SELECT string_agg(quote_ident(c.relname), ', ' ORDER BY c.relname)"
    "   FROM pg_class c WHERE c.relnamespace = n.oid AND c.relkind IN ('r', 'p', 'v', 'm', 'f')"
    "    AND (has_table_privilege($1, c.oid,"
    "          'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER')"
    "         OR pg_has_role($1, c.relowner, 'MEMBER'))), ''),"
    " coalesce((SELECT quote_ident(rolname) FROM pg_roles WHERE oid = n.nspowner), '')"
    " FROM (SELECT 1) AS one LEFT JOIN pg_namespace n ON n.nspname = $2";

}  // namespace

RoleCheck CheckRoles(const std::string& handlers_params, StoreConn& store,
                     const std::string& schema, StoreConn::Deadline deadline) {
  StoreConn handlers(handlers_params);
  auto [who, who_err] = handlers.Run("SELECT current_user", nullptr, {}, deadline);
  if (who_err || who.empty()) return Unknown(who_err, "as paramsdb's role");
  const std::string handler_role = who.front().front();
  auto [rows, err] = store.Run(kReach, nullptr, {handler_role, schema}, deadline);
  if (err || rows.empty()) return Unknown(err, "as the store's role");
  const std::vector<std::string>& r = rows.front();
  const std::string& store_role = r[0];
  const std::string& store_q = r[1];
  const std::string& handler_q = r[2];
  const std::string both = "(handlers' role " + handler_role + ", store's role " + store_role + ")";
  if (handler_role == store_role) {
    return {RoleCheck::kUnsafe,
            "session store: SessionStoreParams connects as paramsdb's role " + handler_role +
                ", so every client's SQL could read and write the sessions; make a role of its"
                " own for the store (deploy/session_role.sql) and name it in SessionStoreParams"};
  }
  if (r[4] != "t") {
    return {RoleCheck::kUnsafe, "session store: schema " + schema + " does not exist " + both +
                                    "; run deploy/session_role.sql as a superuser"};
  }
  std::string reach, fix;
  if (r[3] == "t") {
    reach += " is a superuser;";
    fix += " ALTER ROLE " + handler_q + " NOSUPERUSER;";
  }
  if (r[6] == "t") {
    reach += " owns schema " + schema + " (as " + r[8] + " or a member of it);";
    fix += " ALTER SCHEMA " + schema + " OWNER TO " + store_q + ";";
    if (r[8] != store_q && r[8] != handler_q) fix += " REVOKE " + r[8] + " FROM " + handler_q + ";";
    if (r[8] == store_q) fix += " REVOKE " + store_q + " FROM " + handler_q + ";";
  }
  if (r[5] == "t") {
    reach += " has USAGE on schema " + schema + ";";
    fix += " REVOKE ALL ON SCHEMA " + schema + " FROM " + handler_q + ", PUBLIC;";
  }
  if (!r[7].empty()) {
    reach += " has privileges on " + schema + "." + r[7] + ";";
    fix += " REVOKE ALL ON ALL TABLES IN SCHEMA " + schema + " FROM " + handler_q + ", PUBLIC;";
  }
  if (reach.empty()) return {RoleCheck::kSafe, ""};
  reach.pop_back();
  return {RoleCheck::kUnsafe, "session store: paramsdb's role " + handler_role + reach +
                                  ", so clients' SQL could reach the sessions " + both +
                                  "; fix as a superuser:" + fix};
}

}  // namespace sessions
