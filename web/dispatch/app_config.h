// Reading the web layer's settings file, conf/app.conf.
#ifndef KORVO_WEB_APP_CONFIG_H_
#define KORVO_WEB_APP_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "web/dispatch/client_address.h"
#include "web/http/compression.h"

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
  // libpq connection parameters of the postgres store: a role of its own,
  // never paramsdb's (start-up refuses both an empty value and that role).
  std::string session_store_params;
  // The longest the postgres store waits for a connection, a connect or one
  // statement, in milliseconds; past it the request is answered 503.
  int64_t session_store_timeout_ms = 2000;
  // How long the postgres store may answer from this process's memory of a
  // session without hearing from the database, in milliseconds; a change
  // to a session waits this long. 0: every lookup asks the database.
  int64_t session_cache_ms = 50;
  // ReadParams: libpq parameters of the standbys that take the reads (one
  // or more hosts); empty: every read goes to paramsdb.
  std::string read_params;
  // ReadWait: how long a read waits for a standby to replay the session's
  // own writes before it goes to paramsdb instead, in milliseconds.
  int64_t read_wait_ms = 100;
  // ReadMaxLag: a standby further behind the primary serves no reads.
  int64_t read_max_lag_ms = 30000;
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
  // Accounts. AddUserOpen: POST /v1/l/adduser creates accounts (else 403).
  bool add_user_open = true;
  // Failed logins allowed per login name and per client address within
  // the window before a login answers 429; 0 switches that count off.
  int64_t login_failures_per_login = 10;
  int64_t login_failures_per_address = 100;
  int64_t login_failure_window_ms = 15 * 60 * 1000;
  // Counters kept at most (login names and addresses together); the oldest
  // goes first.
  int64_t login_throttle_entries = 100000;
  // Peers whose X-Forwarded-For names the client (addresses or networks).
  std::vector<ProxyNet> trusted_proxies;
  // AccessLog: one JSON line per request on standard output.
  bool access_log = false;
  // Compress (true) and CompressMinSize (1024 bytes, at most 65536): answers
  // at least that long go out gzip- or zstd-coded when the client allows it.
  CompressSettings compress;
  // CorsOrigins: the exact origins (scheme://host[:port]) whose pages may call
  // the API with the session cookie; empty: no CORS headers at all.
  std::vector<std::string> cors_origins;
  // Where the settings came from; empty when none was found.
  std::string conf_path;
  // What start-up should warn about: keys of the file that no setting
  // reads but that are close to one that does (a likely typo).
  std::vector<std::string> warnings;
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
// run mode wins over the key outside sections; unknown keys are ignored,
// and one within two edits of a known key (letter case aside) adds a warning
// naming the likely key.
// A file that cannot be read or parsed, or holds a value that does not read
// as its key's type (boolean, port 1-65535, positive byte count, duration
// such as 30s, 500ms or 2min up to 24h), is an error.
[[nodiscard]] AppConfigResult LoadAppConfig(const std::vector<std::string>& folders,
                                            std::optional<std::string> run_mode_env);

}  // namespace web

#endif  // KORVO_WEB_APP_CONFIG_H_
