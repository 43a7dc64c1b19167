// Where the korvo tool finds its database.
#ifndef KORVO_CLI_CONNECTION_H_
#define KORVO_CLI_CONNECTION_H_

#include <string>

namespace cli {

struct ConnectionSettings {
  std::string driverdb;
  std::string paramsdb;
};

// Each of driverdb and paramsdb from the environment variable of that name
// when it is set (even to empty text); otherwise from the service settings
// file that korvo-ws would read, or its defaults when there is none. The
// settings file is read only when one of the variables is unset.
ConnectionSettings ResolveConnection();

}  // namespace cli

#endif  // KORVO_CLI_CONNECTION_H_
