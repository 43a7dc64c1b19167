#include "startup/report.h"

#include <libpq-fe.h>

#include <map>
#include <memory>

#include "config/params_text.h"

namespace startup {

namespace {

using Options = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

std::map<std::string, std::string> Values(const PQconninfoOption* options) {
  std::map<std::string, std::string> values;
  for (const PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
    if (o->val != nullptr && *o->val != '\0') values[o->keyword] = o->val;
  }
  return values;
}

std::string WebFile(const web::AppConfig& web) {
  return web.conf_path.empty() ? "no conf/app.conf was found" : "in " + web.conf_path;
}

}  // namespace

std::string DatabaseTarget(const std::string& params) {
  char* error = nullptr;
  Options parsed(PQconninfoParse(params.c_str(), &error), &PQconninfoFree);
  if (!parsed) {
    std::string why = error != nullptr ? error : "out of memory";
    PQfreemem(error);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    return "(paramsdb cannot be read: " + why + ")";
  }
  std::map<std::string, std::string> given = Values(parsed.get());
  Options defaults(PQconndefaults(), &PQconninfoFree);
  std::map<std::string, std::string> fallback = Values(defaults.get());
  auto pick = [&](const std::string& key) {
    if (auto it = given.find(key); it != given.end()) return it->second;
    if (auto it = fallback.find(key); it != fallback.end()) return it->second;
    return std::string();
  };
  std::string host = pick("host");
  if (host.empty()) host = pick("hostaddr");
  if (host.empty()) host = "(the local socket)";
  std::string user = pick("user");
  std::string dbname = pick("dbname");
  if (dbname.empty()) dbname = user;
  std::string port = pick("port");
  return "host=" + host + " port=" + (port.empty() ? "5432" : port) + " dbname=" + dbname +
         " user=" + user;
}

std::string ListenAddress(const web::AppConfig& web) {
  return (web.http_addr.empty() ? "0.0.0.0" : web.http_addr) + ":" + std::to_string(web.http_port);
}

std::string StartLine(const web::AppConfig& web, const config::ServiceSettings& settings) {
  std::string file =
      settings.from_file ? "settings " + settings.path : "no settings file: defaults";
  return "starting: " + file + "; database " + DatabaseTarget(settings.paramsdb) + "; run mode " +
         web.run_mode + "; listen address " + ListenAddress(web) + " (HTTPAddr, HTTPPort " +
         WebFile(web) + ")";
}

std::vector<std::string> StartWarnings(const web::AppConfig& web,
                                       const config::ServiceSettings& settings) {
  std::vector<std::string> warnings = web.warnings;
  if (!settings.problem.empty()) {
    warnings.push_back(
        settings.problem + "; this settings file is skipped and the defaults apply (driverdb " +
        settings.driverdb + ", paramsdb " + config::MaskPassword(settings.paramsdb) + ")");
  }
  if (settings.driverdb != "postgres") {
    warnings.push_back("driverdb is \"" + settings.driverdb + "\" in " + settings.path +
                       ": the only driver is \"postgres\", so every database request will fail");
  }
  if (!web.session_on) {
    warnings.push_back("SessionOn is off (" + WebFile(web) +
                       "): logins cannot succeed and the table routes answer 401; set "
                       "SessionOn = true in conf/app.conf");
  }
  return warnings;
}

}  // namespace startup
