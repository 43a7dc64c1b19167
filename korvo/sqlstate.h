// The SQLSTATE codes the project acts on, by name, and what they say about a
// failure: its base::Code, and whether a fresh connection may succeed where
// this one failed.
#ifndef KORVO_SQLSTATE_H_
#define KORVO_SQLSTATE_H_

#include <string_view>

#include "base/error.h"

namespace korvo::sqlstate {

inline constexpr char kUniqueViolation[] = "23505";
inline constexpr char kUndefinedTable[] = "42P01";
inline constexpr char kDuplicateTable[] = "42P07";
inline constexpr char kDuplicateSchema[] = "42P06";
inline constexpr char kUndefinedSchema[] = "3F000";
inline constexpr char kQueryCanceled[] = "57014";  // a cancel or a time limit
inline constexpr char kAdminShutdown[] = "57P01";
inline constexpr char kCrashShutdown[] = "57P02";
inline constexpr char kCannotConnectNow[] = "57P03";
inline constexpr char kTooManyConnections[] = "53300";
inline constexpr char kInvalidStatementName[] = "26000";  // no such prepared statement
inline constexpr char kDuplicatePreparedStatement[] = "42P05";

// The code of a server error with that SQLSTATE ("" for none: the server
// never answered, so it could not be reached).
base::Code CodeOf(std::string_view state);

}  // namespace korvo::sqlstate

namespace korvo {

// Failures after which a fresh connection may well succeed: no server
// answer at all (the connection broke), a connection-class SQLSTATE, or the
// server going down under the connection.
bool ConnectionLost(const base::Error& err);

}  // namespace korvo

#endif  // KORVO_SQLSTATE_H_
