// Text forms of the date and time values PostgreSQL sends in its binary
// form: days (date) or microseconds (timestamp, timestamptz) from
// 2000-01-01, the ends of the range being infinity. Each gives the same text
// as time_text_internal.h gives for the value's text in DateStyle ISO.
// Internal to korvo.
#ifndef KORVO_TEXT_TIME_BINARY_INTERNAL_H_
#define KORVO_TEXT_TIME_BINARY_INTERNAL_H_

#include <cstdint>
#include <string>

#include "korvo/text/tz_zone_internal.h"

namespace korvo::internal {

// Each appends the text form to out.
void AppendDateDays(std::string& out, int32_t days);
void AppendTimestampMicros(std::string& out, int64_t micros);
// At offset 0, as a session in a zone of that offset alone is sent it in
// text; named after session's zone when that has offset 0 then.
void AppendTimestampTzMicros(std::string& out, int64_t micros, ZoneMemo& session);

}  // namespace korvo::internal

#endif  // KORVO_TEXT_TIME_BINARY_INTERNAL_H_
