// POSIX TZ rules (the footer of a TZif file, or a TZ value) and the
// proleptic Gregorian calendar they count in.
#include "korvo/text/tz_rule_internal.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "korvo/text/scanner_internal.h"

namespace korvo::internal {
namespace {

constexpr int64_t kDay = 86400;

// Year of the day counted from 1970-01-01 (the inverse of DaysFromCivil).
int64_t YearOfDays(int64_t z) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  return yoe + era * 400 + (mp >= 10 ? 1 : 0);
}

// 0 = Sunday.
int Weekday(int64_t days) { return static_cast<int>(((days + 4) % 7 + 7) % 7); }

// An abbreviation: three or more letters, or anything but ">" in <...>.
bool ScanName(TextScanner& s, std::string& out) {
  std::string_view name;
  if (s.Skip('<')) {
    if (!s.Until('>', name) || name.empty()) return false;
  } else {
    name = s.Letters();
    if (name.size() < 3) return false;
  }
  out.assign(name);
  return true;
}

// [+-]hh[:mm[:ss]] in seconds; hours up to 167 (rule times may pass a day).
bool ScanDuration(TextScanner& s, int64_t& out) {
  int sign = 1;
  if (s.Skip('-')) {
    sign = -1;
  } else {
    s.Skip('+');
  }
  int h = 0, m = 0, sec = 0;
  if (!s.Number(167, h)) return false;
  if (s.Skip(':') && !s.Number(59, m)) return false;
  if (s.Skip(':') && !s.Number(59, sec)) return false;
  out = sign * (h * 3600 + m * 60 + sec);
  return true;
}

bool ScanWhen(TextScanner& s, TzZone::Rule::When& w) {
  int a = 0, b = 0, c = 0;
  if (s.Skip('J')) {
    if (!s.Number(365, a) || a < 1) return false;
    w.kind = TzZone::Rule::When::kJulian;
    w.n = a;
  } else if (s.Skip('M')) {
    if (!s.Number(12, a) || a < 1 || !s.Skip('.') || !s.Number(5, b) || b < 1 || !s.Skip('.') ||
        !s.Number(6, c)) {
      return false;
    }
    w.kind = TzZone::Rule::When::kMonthWeekDay;
    w.month = a;
    w.week = b;
    w.weekday = c;
  } else {
    if (!s.Number(365, a)) return false;
    w.kind = TzZone::Rule::When::kDayOfYear;
    w.n = a;
  }
  w.time = 7200;
  if (s.Skip('/') && !ScanDuration(s, w.time)) return false;
  return true;
}

// The local day (counted from 1970-01-01) on which w falls in year y.
int64_t DayOf(const TzZone::Rule::When& w, int64_t y) {
  const int64_t jan1 = DaysFromCivil(y, 1, 1);
  switch (w.kind) {
    case TzZone::Rule::When::kJulian:
      // J1..J365 never count February 29.
      return jan1 + w.n - 1 + (IsLeap(y) && w.n >= 60 ? 1 : 0);
    case TzZone::Rule::When::kDayOfYear:
      return jan1 + w.n;
    case TzZone::Rule::When::kMonthWeekDay: {
      const unsigned m = static_cast<unsigned>(w.month);
      const int64_t first = DaysFromCivil(y, m, 1);
      int64_t day = (w.weekday - Weekday(first) + 7) % 7 + 7 * (w.week - 1);
      while (day >= DaysInMonth(y, m)) day -= 7;
      return first + day;
    }
  }
  return jan1;
}

// Seconds since the epoch of 00:00 UTC on January 1 of year, held within
// the instants a count of seconds can hold.
int64_t YearStart(int64_t year) {
  const int64_t days = DaysFromCivil(year, 1, 1);
  constexpr int64_t kLimit = INT64_MAX / kDay;
  if (days > kLimit) return INT64_MAX;
  if (days < -kLimit) return INT64_MIN;
  return days * kDay;
}

}  // namespace

std::shared_ptr<TzZone::Rule> ParseRule(std::string_view text) {
  auto rule = std::make_shared<TzZone::Rule>();
  TextScanner s(text);
  int64_t offset = 0;
  // POSIX offsets count west of Greenwich: "CET-1" is one hour east.
  if (!ScanName(s, rule->standard.abbrev) || !ScanDuration(s, offset)) return nullptr;
  rule->standard.offset = static_cast<int>(-offset);
  if (s.done()) return rule;
  TzZone::Type dst;
  dst.dst = true;
  if (!ScanName(s, dst.abbrev)) return nullptr;
  dst.offset = rule->standard.offset + 3600;
  if (s.AtSign() || s.AtDigit()) {
    if (!ScanDuration(s, offset)) return nullptr;
    dst.offset = static_cast<int>(-offset);
  }
  rule->daylight = dst;
  if (s.done()) {
    // No dates given: the rule that C libraries assume (second Sunday of
    // March to first Sunday of November).
    rule->start = {TzZone::Rule::When::kMonthWeekDay, 0, 3, 2, 0, 7200};
    rule->end = {TzZone::Rule::When::kMonthWeekDay, 0, 11, 1, 0, 7200};
    return rule;
  }
  if (!s.Skip(',') || !ScanWhen(s, rule->start) || !s.Skip(',') || !ScanWhen(s, rule->end) ||
      !s.done()) {
    return nullptr;
  }
  return rule;
}

// The type in force at utc, and [from, until) around it over which it stays
// in force: never beyond utc's year, whose changes alone were looked at.
const TzZone::Type& RuleType(const TzZone::Rule& rule, int64_t utc, int64_t& from, int64_t& until) {
  const int64_t year = YearOfDays(FloorDiv(utc, kDay));
  from = YearStart(year);
  until = YearStart(year + 1);
  if (!rule.daylight) {
    from = INT64_MIN;
    until = INT64_MAX;
    return rule.standard;
  }
  // The latest change at or before the instant, looking at the years around
  // it (a rule's dates may lie on either side of a new year in UTC). At equal
  // instants the start of daylight time wins, so that a rule saying "all
  // year" (an end on one new year and a start on the same instant) stays in
  // daylight time.
  int64_t best = 0;
  bool found = false, in_dst = false;
  for (int64_t y = year - 1; y <= year + 1; ++y) {
    const int64_t start = DayOf(rule.start, y) * kDay + rule.start.time - rule.standard.offset;
    const int64_t end = DayOf(rule.end, y) * kDay + rule.end.time - rule.daylight->offset;
    for (auto [at, dst] : {std::pair{end, false}, std::pair{start, true}}) {
      if (at > utc) {
        until = std::min(until, at);
        continue;
      }
      if (!found || at > best || (at == best && dst)) {
        best = at;
        in_dst = dst;
        found = true;
      }
    }
  }
  if (found) from = std::max(from, best);
  return in_dst ? *rule.daylight : rule.standard;
}

}  // namespace korvo::internal
