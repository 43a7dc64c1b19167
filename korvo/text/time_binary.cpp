#include "korvo/text/time_binary_internal.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "korvo/text/civil_text_internal.h"

namespace korvo::internal {
namespace {

// Values sent in binary count days or microseconds from 2000-01-01, the
// server's epoch; its infinities are the ends of their range.
constexpr int64_t kDaysTo2000 = 10957;  // from 1970-01-01
constexpr int64_t kMicrosPerDay = int64_t{86400} * 1000000;

template <typename T>
bool AppendInfinity(std::string& out, T value, T lowest, T highest) {
  if (value == lowest) {
    out.append("-infinity");
    return true;
  }
  if (value == highest) {
    out.append("infinity");
    return true;
  }
  return false;
}

// The proleptic Gregorian date of a count of days from 1970-01-01. The
// values of a column mostly share their day with the one before.
void SetDate(Civil& c, int64_t days) {
  thread_local struct {
    int64_t days = INT64_MIN;
    int64_t year = 0;
    unsigned month = 1, day = 1;
  } last;
  if (days != last.days) {
    const int64_t z = days + 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    last.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    last.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    last.year = yoe + era * 400 + (last.month <= 2 ? 1 : 0);
    last.days = days;
  }
  c.year = last.year;
  c.month = last.month;
  c.day = last.day;
}

// The date, time and fraction of microseconds from 2000-01-01 00:00:00; the
// fraction's six digits go to digits.
void SetMicros(Civil& c, int64_t micros, char (&digits)[6]) {
  const int64_t days = FloorDiv(micros, kMicrosPerDay);
  int64_t rest = micros - days * kMicrosPerDay;
  SetDate(c, kDaysTo2000 + days);
  auto part = static_cast<unsigned>(rest % 1000000);
  rest /= 1000000;
  c.second = static_cast<unsigned>(rest % 60);
  c.minute = static_cast<unsigned>(rest / 60 % 60);
  c.hour = static_cast<unsigned>(rest / 3600);
  for (int i = 5; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + part % 10);
    part /= 10;
  }
  c.fraction = std::string_view(digits, 6);
}

}  // namespace

void AppendDateDays(std::string& out, int32_t days) {
  if (AppendInfinity(out, days, INT32_MIN, INT32_MAX)) return;
  Civil c;
  SetDate(c, kDaysTo2000 + days);
  AppendCivil(out, c);
  out.append(" +0000 +0000");
}

void AppendTimestampMicros(std::string& out, int64_t micros) {
  if (AppendInfinity(out, micros, INT64_MIN, INT64_MAX)) return;
  Civil c;
  char fraction[6];
  SetMicros(c, micros, fraction);
  AppendCivil(out, c);
  out.append(" +0000 +0000");
}

void AppendTimestampTzMicros(std::string& out, int64_t micros, ZoneMemo& session) {
  if (AppendInfinity(out, micros, INT64_MIN, INT64_MAX)) return;
  Civil c;
  char fraction[6];
  SetMicros(c, micros, fraction);
  char buf[kZonedBuffer];
  char* p = buf;
  if (c.year >= 0 && c.year <= 9999) {
    p = WriteCivil(p, c);
  } else {
    AppendCivil(out, c);
  }
  const int64_t instant = FloorDiv(micros, 1000000) + kDaysTo2000 * 86400;
  AppendZoned(out, buf, p, 0, &instant, session);
}

}  // namespace korvo::internal
