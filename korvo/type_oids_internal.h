// Type OIDs from the server's catalog (pg_type.dat); stable across versions.
// Internal to korvo.
#ifndef KORVO_TYPE_OIDS_INTERNAL_H_
#define KORVO_TYPE_OIDS_INTERNAL_H_

#include <libpq-fe.h>

namespace korvo::internal::oid {

constexpr Oid kBool = 16;
constexpr Oid kBytea = 17;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kText = 25;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kVarchar = 1043;
constexpr Oid kDate = 1082;
constexpr Oid kTime = 1083;
constexpr Oid kTimestamp = 1114;
constexpr Oid kTimestampTz = 1184;
constexpr Oid kTimeTz = 1266;

}  // namespace korvo::internal::oid

#endif  // KORVO_TYPE_OIDS_INTERNAL_H_
