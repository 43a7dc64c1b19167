// Text forms of the date and time values PostgreSQL sends in DateStyle ISO.
// Internal to korvo. Each function appends the text form of one value to out
// and returns false, appending nothing, when the text is not in the expected
// form (infinity, ...); the caller then keeps the server's text. Years before
// 1 ("0044-03-15 BC") are written astronomically ("-0043-03-15 ...").
#ifndef KORVO_TEXT_TIME_TEXT_INTERNAL_H_
#define KORVO_TEXT_TIME_TEXT_INTERNAL_H_

#include <memory>
#include <string>
#include <string_view>

#include "korvo/text/tz_zone_internal.h"

namespace korvo::internal {

// date: "2022-05-17" -> "2022-05-17 00:00:00 +0000 +0000".
bool AppendDate(std::string& out, std::string_view text);
// timestamp: "2022-05-17 08:30:00.25" -> "2022-05-17 08:30:00.25 +0000 +0000".
bool AppendTimestamp(std::string& out, std::string_view text);
// timestamptz: "2022-05-17 10:30:00+02" -> "... +0200 CEST" when session (the
// server's TimeZone, may be null) has that offset at that instant, else the
// offset twice.
bool AppendTimestampTz(std::string& out, std::string_view text, const TzZone* session);
// The same, for a run of values in one session zone.
bool AppendTimestampTz(std::string& out, std::string_view text, ZoneMemo& session);
// time: "08:30:00" -> "0000-01-01 08:30:00 +0000 UTC".
bool AppendTime(std::string& out, std::string_view text);
// timetz: "08:30:00+02" -> "0000-01-01 08:30:00 +0200 +0200", named after
// the process's local zone when that zone has this offset then.
bool AppendTimeTz(std::string& out, std::string_view text);

// The zone of that name in the system's time-zone database, or null.
std::shared_ptr<const TzZone> FindZone(std::string_view name);

}  // namespace korvo::internal

#endif  // KORVO_TEXT_TIME_TEXT_INTERNAL_H_
