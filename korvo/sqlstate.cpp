#include "korvo/sqlstate.h"

namespace korvo {
namespace sqlstate {

base::Code CodeOf(std::string_view state) {
  using base::Code;
  if (state.empty()) return Code::kUnavailable;
  if (state == kQueryCanceled) return Code::kCancelled;
  if (state == kTooManyConnections) return Code::kBusy;
  if (state == kUndefinedTable || state == kInvalidStatementName || state == "42703" ||
      state == "42883") {  // undefined column, function
    return Code::kNotFound;
  }
  std::string_view cls = state.substr(0, 2);
  if (cls == "08" || cls == "57") return Code::kUnavailable;
  if (cls == "23" || cls == "40" || state == kDuplicateTable ||
      state == kDuplicatePreparedStatement) {
    return Code::kConflict;  // integrity, serialization, already there
  }
  if (cls == "22" || cls == "42" || cls == "25" || cls == "0A") {
    return Code::kInvalid;  // bad data, syntax or access, transaction state
  }
  if (cls == "53") return Code::kBusy;  // insufficient resources
  if (cls == "XX") return Code::kInternal;
  return Code::kUnknown;
}

}  // namespace sqlstate

bool ConnectionLost(const base::Error& err) {
  const std::string& state = err.sqlstate();
  return state.empty() || state.rfind("08", 0) == 0 || state == sqlstate::kAdminShutdown ||
         state == sqlstate::kCrashShutdown || state == sqlstate::kCannotConnectNow;
}

}  // namespace korvo
