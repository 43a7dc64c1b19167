// The account commands of the korvo tool: adduser, passwd, deluser on the
// table dbuser, with the password hashed as korvo-ws hashes it.
#ifndef KORVO_CLI_ACCOUNTS_H_
#define KORVO_CLI_ACCOUNTS_H_

#include <string>
#include <vector>

#include "korvo/pg.h"

namespace cli {

// Each takes the login as its one argument. adduser fails when the login
// exists, passwd and deluser when it does not; nothing is changed then.
// passwd and deluser then end the user's sessions when korvo-ws keeps them
// in PostgreSQL (SessionOn and SessionStore = postgres in its conf/app.conf,
// found as korvo-ws finds it: the working folder, then the tool's folder).
korvo::Error AddUser(korvo::Db& db, const std::vector<std::string>& args);
korvo::Error Passwd(korvo::Db& db, const std::vector<std::string>& args);
korvo::Error DelUser(korvo::Db& db, const std::vector<std::string>& args);

}  // namespace cli

#endif  // KORVO_CLI_ACCOUNTS_H_
