// korvo: the korvo library from a shell (schema listing, schema files,
// templates, accounts). See Help() for the commands, settings and exit statuses.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/connection.h"
#include "config/settings.h"
#include "korvo/pg.h"
#include "korvo_version.h"

namespace {

// Failures and usage errors share status 1, as Help() tells the user; a change to either value
// needs a change to that text.
constexpr int kFailure = 1;
constexpr int kUsage = 1;

// Shared by the help text and the wrong-count message, e.g. "korvo generate TEMPLATE OUTPUT".
std::string Synopsis(const cli::Command& c) {
  std::string line = std::string("korvo ") + c.name;
  for (const char* a : c.arguments) line += std::string(" ") + a;
  return line;
}

std::string Help() {
  std::string text =
      "Usage: korvo COMMAND [ARGUMENT...]\n"
      "\n"
      "Runs the korvo library against the PostgreSQL database that korvo-ws\n"
      "serves, and works on its public schema and its accounts.\n"
      "\nCommands:\n";
  for (const cli::Command& c : cli::Commands()) {
    text += "  " + Synopsis(c) + "\n";
    for (const char* line : c.help) text += std::string("      ") + line + "\n";
  }
  text +=
      "  korvo help, korvo --help, korvo -h\n"
      "      Prints this text.\n"
      "  korvo --version\n"
      "      Prints the version and the commit it was built from.\n"
      "\n"
      "Schema files are JSON: an array of {\"name\": TABLE, \"columns\":\n"
      "{COLUMN: \"TYPE|COMMENT\", ...}} objects. They are read leniently: keys\n"
      "in any letter case, unknown keys ignored, values of the wrong type\n"
      "skipped. An empty file, null or [] describe no tables.\n"
      "\n"
      "Connection: the driver name and the libpq connection parameters come\n"
      "from the environment variables driverdb and paramsdb when they are set;\n"
      "otherwise from the korvo-ws settings file config.EXT (json, toml, yaml,\n"
      "yml, properties, props, prop, hcl, tfvars, dotenv, env, ini) found\n"
      "first in /etc/korvo-ws/, $HOME/.korvo-ws, then the working folder;\n"
      "otherwise the defaults: driverdb \"" +
      std::string(config::kDefaultDriver) + "\" and paramsdb\n\"" + config::kDefaultParams +
      "\".\n"
      "\n"
      "Output: results on standard output; the library's log lines\n"
      "(\"YYYY/MM/DD HH:MM:SS message\") and errors on standard error.\n"
      "\n"
      "Exit status: 0 on success, 1 on any failure: a database, file or\n"
      "template error, or a usage error (no command, an unknown command, or a\n"
      "wrong number of arguments).\n";
  return text;
}

int Usage(const std::string& problem) {
  std::fprintf(stderr, "korvo: %s\nRun \"korvo --help\" for the commands.\n", problem.c_str());
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command given");
  const std::string& name = args.front();
  if (name == "help" || name == "--help" || name == "-h") {
    std::string help = Help();
    std::fwrite(help.data(), 1, help.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : kFailure;
  }
  if (name == "--version" && args.size() == 1) {
    std::printf("korvo %s (commit %s)\n", KORVO_VERSION, KORVO_COMMIT);
    return std::fflush(stdout) == 0 ? 0 : kFailure;
  }
  const cli::Command* command = nullptr;
  for (const cli::Command& c : cli::Commands()) {
    if (name == c.name) command = &c;
  }
  if (command == nullptr) return Usage("unknown command \"" + name + "\"");
  args.erase(args.begin());
  if (args.size() != command->arguments.size()) {
    return Usage("usage: " + Synopsis(*command));
  }

  cli::ConnectionSettings settings = cli::ResolveConnection();
  korvo::Db db = korvo::Open(settings.driverdb, settings.paramsdb);
  korvo::Error err = command->run(db, args);
  db.Close();
  if (err) {
    std::fprintf(stderr, "korvo: %s: %s\n", command->name, err.text().c_str());
    std::fflush(stderr);
    return kFailure;
  }
  return 0;
}
