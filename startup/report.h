// What start-up says about the settings it found: the one line before
// serving, and the warnings about settings that will not work as meant.
// Shared by start-up and korvo-ws --check.
#ifndef KORVO_STARTUP_REPORT_H_
#define KORVO_STARTUP_REPORT_H_

#include <string>
#include <vector>

#include "config/settings.h"
#include "web/dispatch/app_config.h"

namespace startup {

// Where libpq will connect with params: "host=H port=P dbname=D user=U",
// what params leaves out taken from libpq's defaults and the PG*
// environment variables as libpq takes them. Never the password. Params
// that libpq cannot read: a note with libpq's reason.
std::string DatabaseTarget(const std::string& params);

// HTTPAddr:HTTPPort, with "0.0.0.0" for every interface.
std::string ListenAddress(const web::AppConfig& web);

// "the settings file used (or no settings file: defaults), the database
// target, the run mode and the listen address", on one line.
std::string StartLine(const web::AppConfig& web, const config::ServiceSettings& settings);

// One text per warning: likely typos in conf/app.conf, a settings file that
// was found but skipped, an unknown driver, sessions off.
std::vector<std::string> StartWarnings(const web::AppConfig& web,
                                       const config::ServiceSettings& settings);

}  // namespace startup

#endif  // KORVO_STARTUP_REPORT_H_
