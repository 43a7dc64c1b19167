// Conversion of a libpq result into rows of text values by column type.
// Internal to korvo.
#ifndef KORVO_RESULT_ROWS_INTERNAL_H_
#define KORVO_RESULT_ROWS_INTERNAL_H_

#include <memory>
#include <string>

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

// Every row of a PGRES_TUPLES_OK result; nullopt when it has none.
// session_tz is the connection's TimeZone parameter (may be null).
OptionalRows ReadRows(const PGresult* res, ZoneCache& zones,
                      const char* session_tz);

}  // namespace korvo::internal

#endif  // KORVO_RESULT_ROWS_INTERNAL_H_
