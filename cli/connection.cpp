#include "cli/connection.h"

#include <cstdlib>
#include <optional>

#include "config/settings.h"

namespace cli {
namespace {

// An empty optional means unset, which keeps a variable set to empty text distinct from a missing
// one.
std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

ConnectionSettings ResolveConnection() {
  std::optional<std::string> driver = Env("driverdb");
  std::optional<std::string> params = Env("paramsdb");
  if (driver && params) return {*driver, *params};
  config::ServiceSettings file = config::LoadServiceSettings(config::DefaultSearchFolders());
  return {driver.value_or(file.driverdb), params.value_or(file.paramsdb)};
}

}  // namespace cli
