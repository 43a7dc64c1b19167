// The commands of the korvo tool, each a thin call into the library.
#ifndef KORVO_CLI_COMMANDS_H_
#define KORVO_CLI_COMMANDS_H_

#include <string>
#include <vector>

#include "korvo/pg.h"

namespace cli {

struct Command {
  const char* name;
  // Argument names for the usage text; their count is the required count.
  std::vector<const char*> arguments;
  // Lines of help, each written under the command.
  std::vector<const char*> help;
  // Runs against an open handle; output goes to standard output. The error,
  // if any, has already been logged by the library.
  korvo::Error (*run)(korvo::Db& db, const std::vector<std::string>& args);
};

// Every command, in the order of the help text.
const std::vector<Command>& Commands();

}  // namespace cli

#endif  // KORVO_CLI_COMMANDS_H_
