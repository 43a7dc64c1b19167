// Reading the web layer's settings file, conf/app.conf.
#ifndef KORVO_WEB_APP_CONFIG_H_
#define KORVO_WEB_APP_CONFIG_H_

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "web/app.h"

namespace web {

// The settings; on failure the error names the file and the fault.
using AppConfigResult = base::Result<AppConfig>;

// The folders searched for conf/: the working folder, then the folder of
// argv0 made absolute (left out when it is the same).
std::vector<std::string> AppConfigFolders(const char* argv0);

// Looks for conf/app.conf (conf/<run_mode_env>.app.conf when run_mode_env
// is set and not empty) in each folder in turn and reads the first found.
// No file found: the defaults. With run_mode_env, the found file's RunMode
// is replaced by it. Keys ignore case; a key in the section named after the
// run mode wins over the key outside sections; unknown keys are ignored.
// A file that cannot be read or parsed, or holds a value that does not read
// as its key's type (boolean, port 1-65535, positive byte count, duration
// such as 30s, 500ms or 2min up to 24h), is an error.
[[nodiscard]] AppConfigResult LoadAppConfig(const std::vector<std::string>& folders,
                                            std::optional<std::string> run_mode_env);

}  // namespace web

#endif  // KORVO_WEB_APP_CONFIG_H_
