// korvo-ws --check: the settings in effect, one database connection and the
// role check, without serving.
#ifndef KORVO_STARTUP_CHECK_H_
#define KORVO_STARTUP_CHECK_H_

#include "config/settings.h"
#include "web/app.h"

namespace startup {

// Prints to standard output which settings files were used and passed over
// (and why), the settings in effect (passwords masked), the warnings
// start-up would log, and the outcome of each check. Returns 0 when the
// service could serve (warnings aside), 1 when a check failed.
int RunCheck(const web::App& app, const config::ServiceSettings& settings);

}  // namespace startup

#endif  // KORVO_STARTUP_CHECK_H_
