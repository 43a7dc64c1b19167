// korvo-ws's command line: no arguments serves; --help, --version and
// --check answer and end without serving.
#ifndef KORVO_STARTUP_COMMAND_LINE_H_
#define KORVO_STARTUP_COMMAND_LINE_H_

#include <string>

namespace startup {

enum class Mode { kServe, kHelp, kVersion, kCheck, kUsageError };

struct Invocation {
  Mode mode = Mode::kServe;
  std::string problem;  // for kUsageError: what was wrong
};

// --help and -h, --version, --check: one of them alone. Anything else is a
// usage error.
Invocation ParseArguments(int argc, char** argv);

// What --help prints: what the service is, the files it reads and where,
// the addresses it listens on, and where the docs are.
std::string UsageText();
// "korvo-ws VERSION (commit COMMIT)" and a line break.
std::string VersionText();

inline constexpr int kUsageExit = 2;

}  // namespace startup

#endif  // KORVO_STARTUP_COMMAND_LINE_H_
