// Reading the web layer's settings file, conf/app.conf.
#ifndef KORVO_WEB_APP_CONFIG_H_
#define KORVO_WEB_APP_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace web {

struct AppConfig {
  std::string run_mode = "prod";
  std::string http_addr;  // empty: every interface
  int http_port = 8080;
  bool session_on = false;
  bool copy_request_body = false;
  int64_t max_memory = 64 << 20;
  // How long a client may take no byte of an answer before it is dropped.
  int64_t send_timeout_ms = 60000;
  bool auto_render = true;
  // StatementTimeout: the longest one database statement may run, in
  // milliseconds; 0 for no limit. The web layer only reads it; start-up
  // hands it to the handlers' database handles.
  int64_t statement_timeout_ms = 0;
  bool directory_index = false;
  // "memory" (this process only) or "postgres" (shared by every process
  // that uses the same database; set up by the service, not the web layer).
  std::string session_store = "memory";
  // libpq connection parameters of the postgres store; empty: the service's.
  std::string session_store_params;
  // How long the postgres store may answer from this process's memory of a
  // session without hearing from the database, in milliseconds; a change
  // to a session waits this long. 0: every lookup asks the database.
  int64_t session_cache_ms = 50;
  // StreamWaitMax: how many streamed answers may be under way past their
  // first buffer at once, each of which may wait on a slow client without a
  // worker while it holds its query's database connection; past it such an
  // answer is refused with 503 and Retry-After.
  int stream_wait_max = 32;
  // How long a stop (SIGTERM, SIGINT) waits for requests in flight.
  int shutdown_timeout_s = 30;
  // The admin listener (/live, /ready, /metrics): off while admin_port is 0.
  std::string admin_addr = "127.0.0.1";
  int admin_port = 0;
  // Where the settings came from; empty when none was found.
  std::string conf_path;
};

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
