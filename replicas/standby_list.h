// The standbys that ReadParams names: libpq connection parameters (key/value
// or URI) with one or more hosts, as libpq takes them (host, hostaddr and
// port may be lists). The service spreads reads over them itself, one
// parameter set per host, so that it can tell which of them serve.
#ifndef KORVO_REPLICAS_STANDBY_LIST_H_
#define KORVO_REPLICAS_STANDBY_LIST_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace replicas {

struct StandbyTarget {
  // "host:port" as given (the port "" when none is), for logs and figures.
  std::string name;
  // The parameters with this one host, in key/value form.
  std::string params;
};

// One target per host of params, in their order. Fails for parameters libpq
// cannot read, and for lists of different lengths (a port list must have one
// port, or one per host).
[[nodiscard]] base::Result<std::vector<StandbyTarget>> SplitStandbys(const std::string& params);

}  // namespace replicas

#endif  // KORVO_REPLICAS_STANDBY_LIST_H_
