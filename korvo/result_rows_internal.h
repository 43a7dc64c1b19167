// Conversion of a libpq result into rows of text values by column type.
// Internal to korvo.
#ifndef KORVO_RESULT_ROWS_INTERNAL_H_
#define KORVO_RESULT_ROWS_INTERNAL_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>

#include "korvo/pg.h"
#include "korvo/text/tz_zone_internal.h"

namespace korvo::internal {

// The session's time zone, looked up once per name it takes.
struct ZoneCache {
  std::string name;
  bool resolved = false;
  std::shared_ptr<const TzZone> zone;

  // The zone named timezone (the server's TimeZone setting), or null.
  const TzZone* Get(const char* timezone);
};

// How a column's text becomes its text form. Integers arrive as their
// decimal digits already, which is their text form, so they are kept as text
// like every type without a conversion.
enum class Kind { kText, kBool, kBytea, kFloat, kDate, kTime, kTimestamp, kTimestampTz, kTimeTz };

// The columns of a result as rows show them: sorted by name, one per name
// (the later column of a repeated name wins).
struct ColumnPlan {
  std::vector<std::string> names;
  std::vector<int> index;  // the result's column number, parallel to names
  std::vector<Kind> kinds;
  std::vector<Oid> types;
  bool zoned = false;  // some column needs the session's time zone
};

ColumnPlan PlanColumns(const PGresult* res);

// Appends the text form of a value of that kind to out when it differs from
// the server's text, and returns whether it did; for kText never. session
// is the session's time zone (its zone may be null).
bool AppendConverted(std::string& out, Kind kind, std::string_view text, ZoneMemo& session);

// Every row of a PGRES_TUPLES_OK result; nullopt when it has none.
// session_tz is the connection's TimeZone parameter (may be null).
OptionalRows ReadRows(const PGresult* res, ZoneCache& zones, const char* session_tz);

}  // namespace korvo::internal

#endif  // KORVO_RESULT_ROWS_INTERNAL_H_
