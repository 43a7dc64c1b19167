// The POSIX TZ rule of a zone: the state past its last transition. Internal
// to korvo.
#ifndef KORVO_TEXT_TZ_RULE_INTERNAL_H_
#define KORVO_TEXT_TZ_RULE_INTERNAL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "korvo/text/tz_zone_internal.h"

namespace korvo::internal {

struct TzZone::Rule {
  struct When {
    enum Kind { kJulian, kDayOfYear, kMonthWeekDay } kind = kMonthWeekDay;
    int n = 0;  // J1..J365, or 0..365
    int month = 0, week = 0, weekday = 0;
    int64_t time = 7200;  // local time of day in seconds, may be out of 0..24h
  };
  Type standard;
  std::optional<Type> daylight;
  When start, end;
};

// The rule a POSIX TZ text ("CET-1CEST,M3.5.0,M10.5.0/3") states; null when
// it is not one.
std::shared_ptr<TzZone::Rule> ParseRule(std::string_view text);

// The type in force at utc, and [from, until) around it over which it stays
// in force: never beyond utc's year, whose changes alone were looked at.
const TzZone::Type& RuleType(const TzZone::Rule& rule, int64_t utc, int64_t& from, int64_t& until);

}  // namespace korvo::internal

#endif  // KORVO_TEXT_TZ_RULE_INTERNAL_H_
