// The start-up check of the database role the service connects as. Clients'
// SQL runs with that role's privileges, so a role that can reach the host's
// files and programs, stream the WAL or act as a superuser hands all of that
// to every logged-in client.
#ifndef KORVO_CONTROLLERS_ROLE_CHECK_H_
#define KORVO_CONTROLLERS_ROLE_CHECK_H_

#include <string>
#include <vector>

namespace controllers {

// What the role of current_user holds of: superuser, REPLICATION, and
// membership of pg_read_server_files, pg_write_server_files and
// pg_execute_server_program. A superuser is reported as "superuser" alone.
// Empty when it holds none, when driver is not "postgres", or when the
// database cannot be reached (the requests report that themselves). Logs
// nothing.
struct RolePowers {
  std::string role;
  std::vector<std::string> powers;
};
RolePowers CheckRolePowers(const std::string& driver, const std::string& params);

// The warning line's text for powers (empty when there is nothing to say).
std::string RoleWarning(const RolePowers& powers);

}  // namespace controllers

#endif  // KORVO_CONTROLLERS_ROLE_CHECK_H_
