#include "controllers/role_check.h"

#include "korvo/pg.h"

namespace controllers {
namespace {

// MEMBER rather than USAGE: a member without INHERIT can still take the role
// with set_config('role', ...) inside a read.
constexpr char kPowersQuery[] =
    "SELECT rolname AS role, rolsuper::text AS superuser, "
    "rolreplication::text AS replication, "
    "pg_has_role(oid, 'pg_read_server_files', 'MEMBER')::text AS pg_read_server_files, "
    "pg_has_role(oid, 'pg_write_server_files', 'MEMBER')::text AS pg_write_server_files, "
    "pg_has_role(oid, 'pg_execute_server_program', 'MEMBER')::text AS pg_execute_server_program "
    "FROM pg_roles WHERE rolname = current_user";

}  // namespace

RolePowers CheckRolePowers(const std::string& driver, const std::string& params) {
  RolePowers out;
  if (driver != "postgres") return out;
  korvo::Db db = korvo::Open(driver, params);
  korvo::OptionalRows rows;
  {
    // Read-only and silent: a failure only means there is nothing to warn
    // about.
    auto [tx, begin_err] = db.Begin(/*readOnly=*/true);
    if (begin_err) return out;
    auto [read, err] = tx.Query(kPowersQuery);
    if (err) return out;
    rows = std::move(read);
  }
  db.Close();
  if (!rows || rows->empty()) return out;
  const korvo::AssRow& row = rows->front();
  out.role = row.GetString("role");
  if (row.GetString("superuser") == "true") {
    out.powers.push_back("superuser");
    return out;
  }
  if (row.GetString("replication") == "true") out.powers.push_back("REPLICATION");
  for (const char* granted :
       {"pg_read_server_files", "pg_write_server_files", "pg_execute_server_program"}) {
    if (row.GetString(granted) == "true") out.powers.push_back(granted);
  }
  return out;
}

std::string RoleWarning(const RolePowers& powers) {
  if (powers.powers.empty()) return "";
  std::string held;
  for (const std::string& p : powers.powers) {
    if (!held.empty()) held += ", ";
    held += p;
  }
  std::string text = "the database role \"" + powers.role + "\" ";
  text += powers.powers.front() == "superuser" ? "is a superuser" : "holds " + held;
  text +=
      ": every client's SQL runs with these powers (files and programs on "
      "the database host, the WAL, other sessions); connect as a role set up "
      "by deploy/role.sql";
  return text;
}

}  // namespace controllers
