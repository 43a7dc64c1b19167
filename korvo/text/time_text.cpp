#include "korvo/text/time_text_internal.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korvo/text/scanner_internal.h"
#include "korvo/text/tz_zone_internal.h"

namespace korvo::internal {
namespace {

struct Civil {
  int64_t year = 0;  // astronomical: 0 is 1 BC, -1 is 2 BC
  unsigned month = 1, day = 1;
  unsigned hour = 0, minute = 0, second = 0;
  std::string_view fraction;  // digits after the point, may be empty
  int offset = 0;             // seconds east of UTC
};

bool ScanDate(TextScanner& s, Civil& c) {
  std::string_view year = s.Digits(4);
  // The server's years stop at 294276; more digits are no date of its.
  if (year.empty() || year.size() > 9) return false;
  c.year = 0;
  for (char d : year) c.year = c.year * 10 + (d - '0');
  return s.Skip('-') && s.Fixed(2, c.month) && s.Skip('-') && s.Fixed(2, c.day);
}

// The server writes years before 1 as "0044-03-15 BC"; the text form counts
// them astronomically (-0043), the year 1 BC being 0.
bool ScanEra(TextScanner& s, Civil& c) {
  if (s.SkipText(" BC")) {
    if (c.year < 1) return false;
    c.year = 1 - c.year;
  }
  return s.done();
}

bool ScanTime(TextScanner& s, Civil& c) {
  if (!(s.Fixed(2, c.hour) && s.Skip(':') && s.Fixed(2, c.minute) && s.Skip(':') &&
        s.Fixed(2, c.second))) {
    return false;
  }
  if (s.Skip('.')) {
    c.fraction = s.Digits(1);
    if (c.fraction.empty()) return false;
  }
  return true;
}

bool ScanOffset(TextScanner& s, Civil& c) {
  int sign = 0;
  if (s.Skip('+')) {
    sign = 1;
  } else if (s.Skip('-')) {
    sign = -1;
  } else {
    return false;
  }
  unsigned h = 0, m = 0, sec = 0;
  if (!s.Fixed(2, h)) return false;
  if (s.Skip(':') && !s.Fixed(2, m)) return false;
  if (s.Skip(':') && !s.Fixed(2, sec)) return false;
  c.offset = sign * static_cast<int>(h * 3600 + m * 60 + sec);
  return true;
}

char* Write2(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// At least four digits, with "-" before a negative year.
void AppendYear(std::string& out, int64_t year) {
  if (year < 0) out.push_back('-');
  std::string digits = std::to_string(year < 0 ? -year : year);
  if (digits.size() < 4) out.append(4 - digits.size(), '0');
  out.append(digits);
}

// The digits of a fraction of a second, as far as they count: without
// trailing zeros, at most nine (nanoseconds), none at all for a whole second.
std::string_view Significant(std::string_view f) {
  while (!f.empty() && f.back() == '0') f.remove_suffix(1);
  return f.substr(0, 9);
}

char* WriteFraction(char* p, std::string_view fraction) {
  std::string_view f = Significant(fraction);
  if (f.empty()) return p;
  *p++ = '.';
  std::memcpy(p, f.data(), f.size());
  return p + f.size();
}

// "-MM-DD HH:MM:SS[.f]": the civil time after its year.
char* WriteAfterYear(char* p, const Civil& c) {
  *p++ = '-';
  p = Write2(p, c.month);
  *p++ = '-';
  p = Write2(p, c.day);
  *p++ = ' ';
  p = Write2(p, c.hour);
  *p++ = ':';
  p = Write2(p, c.minute);
  *p++ = ':';
  p = Write2(p, c.second);
  return WriteFraction(p, c.fraction);
}

// "YYYY-MM-DD HH:MM:SS[.f]" of a year 0 to 9999.
char* WriteCivil(char* p, const Civil& c) {
  const auto year = static_cast<unsigned>(c.year);
  p = Write2(p, year / 100);
  p = Write2(p, year % 100);
  return WriteAfterYear(p, c);
}

void AppendCivil(std::string& out, const Civil& c) {
  char buf[40];
  if (c.year >= 0 && c.year <= 9999) {
    out.append(buf, static_cast<size_t>(WriteCivil(buf, c) - buf));
    return;
  }
  AppendYear(out, c.year);
  out.append(buf, static_cast<size_t>(WriteAfterYear(buf, c) - buf));
}

// "+hhmm": whole minutes, as the offset is commonly written.
char* WriteOffset(char* p, int seconds) {
  int minutes = seconds / 60;
  *p++ = minutes < 0 ? '-' : '+';
  unsigned m = static_cast<unsigned>(minutes < 0 ? -minutes : minutes);
  p = Write2(p, m / 60);
  return Write2(p, m % 60);
}

void AppendOffset(std::string& out, int seconds) {
  char buf[8];
  out.append(buf, static_cast<size_t>(WriteOffset(buf, seconds) - buf));
}

// The length of "YYYY-MM-DD HH:MM:SS".
constexpr size_t kPlainCivil = 19;

bool Digit(char c) { return c >= '0' && c <= '9'; }

// The masks that test eight bytes against a shape of digits ('d') and
// fixed bytes at once.
struct Shape {
  uint64_t high_mask = 0, high = 0;  // per byte: its high nibble, or all of it
  uint64_t carry = 0;                // 6 per digit: a low nibble past 9 carries
  constexpr explicit Shape(const char* form) {
    for (int i = 0; i < 8; ++i) {
      const auto at = [i](uint64_t byte) { return byte << (8 * i); };
      if (form[i] == 'd') {
        high_mask |= at(0xf0);
        high |= at(0x30);
        carry |= at(0x06);
      } else {
        high_mask |= at(0xff);
        high |= at(static_cast<unsigned char>(form[i]));
      }
    }
  }
};

// Whether the eight bytes at p have the shape: a digit where it says 'd',
// else its byte. (A digit byte plus 6 keeps its high nibble 3 exactly when
// it is 0x30 to 0x39, and never carries into the next byte.)
bool Shaped(const char* p, const Shape& shape) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  // The masks put the first byte lowest.
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return (w & shape.high_mask) == shape.high &&
         ((w + shape.carry) & shape.high_mask) == shape.high;
}

constexpr Shape kDateShape("dddd-dd-");
constexpr Shape kDayHourShape("dd dd:dd");
constexpr Shape kTimeShape("dd:dd:dd");

unsigned Two(const char* p) {
  return static_cast<unsigned>(p[0] - '0') * 10 + static_cast<unsigned>(p[1] - '0');
}

// The form nearly every timestamptz the server sends has: a four-digit year
// of our era, "YYYY-MM-DD HH:MM:SS[.f...]+hh[:mm[:ss]]". Its date and time
// are then their own text form. Any other text is left to the scanner.
bool ScanPlainTimestampTz(std::string_view text, Civil& c) {
  const char* t = text.data();
  const size_t n = text.size();
  if (n < kPlainCivil + 3) return false;
  if (!Shaped(t, kDateShape) || !Shaped(t + 8, kDayHourShape) || !Shaped(t + 11, kTimeShape)) {
    return false;
  }
  c.year = Two(t) * 100 + Two(t + 2);
  c.month = Two(t + 5);
  c.day = Two(t + 8);
  c.hour = Two(t + 11);
  c.minute = Two(t + 14);
  c.second = Two(t + 17);
  size_t i = kPlainCivil;
  if (t[i] == '.') {
    size_t start = ++i;
    while (i < n && Digit(t[i])) ++i;
    if (i == start) return false;
    c.fraction = text.substr(start, i - start);
  }
  if (i >= n || (t[i] != '+' && t[i] != '-')) return false;
  const int sign = t[i] == '+' ? 1 : -1;
  ++i;
  // hh, then :mm and :ss, each optional.
  unsigned part[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (i == n) break;
      if (t[i] != ':') return false;
      ++i;
    }
    if (n - i < 2 || !Digit(t[i]) || !Digit(t[i + 1])) return false;
    part[k] = Two(t + i);
    i += 2;
  }
  if (i != n) return false;
  c.offset = sign * static_cast<int>(part[0] * 3600 + part[1] * 60 + part[2]);
  return true;
}

// The abbreviation zone uses at the instant, when its offset then is offset.
bool ZoneName(const TzZone* zone, int64_t instant, int offset, std::string& name) {
  if (zone == nullptr) return false;
  ZoneState state = zone->At(instant);
  if (state.offset != offset) return false;
  name = std::move(state.abbrev);
  return true;
}

// Seconds since 1970-01-01 00:00:00 UTC of the civil time c at its offset.
bool Instant(const Civil& c, int64_t& out) {
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > DaysInMonth(c.year, c.month)) {
    return false;
  }
  out = DaysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second -
        c.offset;
  return true;
}

// The rest of a timestamptz's text form after its date and time, which
// are in out, or in buf up to p: the offset, and the session zone's name
// when the zone has that offset at the instant (when known), else the
// offset again.
void AppendZoned(std::string& out, char* buf, char* p, int offset, const int64_t* instant,
                 ZoneMemo& session) {
  constexpr size_t kBuf = 64;
  *p++ = ' ';
  p = WriteOffset(p, offset);
  *p++ = ' ';
  if (session.zone() != nullptr && instant != nullptr) {
    const ZoneState& state = session.At(*instant);
    if (state.offset == offset) {
      // One append for the whole text where the name fits the buffer.
      const size_t used = static_cast<size_t>(p - buf);
      if (state.abbrev.size() <= kBuf - used) {
        std::memcpy(p, state.abbrev.data(), state.abbrev.size());
        out.append(buf, used + state.abbrev.size());
      } else {
        out.append(buf, used);
        out.append(state.abbrev);
      }
      return;
    }
  }
  p = WriteOffset(p, offset);
  out.append(buf, static_cast<size_t>(p - buf));
}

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

std::shared_ptr<const TzZone> Utc() {
  std::shared_ptr<const TzZone> utc = TzZone::Find("UTC");
  return utc != nullptr ? utc : TzZone::FromPosix("UTC0");
}

// The process's local zone as the C library sees it: TZ first (a zone name,
// a file path or a POSIX rule), then /etc/localtime; UTC when neither names
// a zone.
const TzZone* LocalZone() {
  static const std::shared_ptr<const TzZone> zone = [] {
    std::shared_ptr<const TzZone> found;
    if (const char* tz = std::getenv("TZ"); tz != nullptr) {
      std::string_view name = tz;
      if (!name.empty() && name[0] == ':') name.remove_prefix(1);
      if (name.empty()) return Utc();
      found = name[0] == '/' ? TzZone::FromFile(std::string(name)) : TzZone::Find(name);
      if (found == nullptr) found = TzZone::FromPosix(name);
    } else {
      found = TzZone::FromFile("/etc/localtime");
    }
    return found != nullptr ? found : Utc();
  }();
  return zone.get();
}

// time values may say 24:00:00; carried over to the next day.
void AppendTimeOfDay(std::string& out, Civil& c) {
  c.year = 0;
  if (c.hour == 24) {
    c.hour = 0;
    c.day = 2;
  }
  AppendCivil(out, c);
}

}  // namespace

std::shared_ptr<const TzZone> FindZone(std::string_view name) { return TzZone::Find(name); }

bool AppendDate(std::string& out, std::string_view text) {
  TextScanner s(text);
  Civil c;
  if (!ScanDate(s, c) || !ScanEra(s, c)) return false;
  AppendCivil(out, c);
  out.append(" +0000 +0000");
  return true;
}

bool AppendTimestamp(std::string& out, std::string_view text) {
  TextScanner s(text);
  Civil c;
  if (!ScanDate(s, c) || !s.Skip(' ') || !ScanTime(s, c) || !ScanEra(s, c)) {
    return false;
  }
  AppendCivil(out, c);
  out.append(" +0000 +0000");
  return true;
}

bool AppendTimestampTz(std::string& out, std::string_view text, const TzZone* session) {
  ZoneMemo zone(session);
  return AppendTimestampTz(out, text, zone);
}

bool AppendTimestampTz(std::string& out, std::string_view text, ZoneMemo& session) {
  Civil c;
  char buf[64];
  char* p = buf;
  if (ScanPlainTimestampTz(text, c)) {
    // The server's own digits are the text form then: copied as they stand.
    std::memcpy(p, text.data(), kPlainCivil);
    p += kPlainCivil;
    p = WriteFraction(p, c.fraction);
  } else {
    TextScanner s(text);
    if (!ScanDate(s, c) || !s.Skip(' ') || !ScanTime(s, c) || !ScanOffset(s, c) || !ScanEra(s, c)) {
      return false;
    }
    AppendCivil(out, c);
  }
  int64_t instant = 0;
  const bool known = session.zone() != nullptr && Instant(c, instant);
  AppendZoned(out, buf, p, c.offset, known ? &instant : nullptr, session);
  return true;
}

bool AppendDateDays(std::string& out, int32_t days) {
  if (AppendInfinity(out, days, INT32_MIN, INT32_MAX)) return true;
  Civil c;
  SetDate(c, kDaysTo2000 + days);
  AppendCivil(out, c);
  out.append(" +0000 +0000");
  return true;
}

bool AppendTimestampMicros(std::string& out, int64_t micros) {
  if (AppendInfinity(out, micros, INT64_MIN, INT64_MAX)) return true;
  Civil c;
  char fraction[6];
  SetMicros(c, micros, fraction);
  AppendCivil(out, c);
  out.append(" +0000 +0000");
  return true;
}

bool AppendTimestampTzMicros(std::string& out, int64_t micros, ZoneMemo& session) {
  if (AppendInfinity(out, micros, INT64_MIN, INT64_MAX)) return true;
  Civil c;
  char fraction[6];
  SetMicros(c, micros, fraction);
  char buf[64];
  char* p = buf;
  if (c.year >= 0 && c.year <= 9999) {
    p = WriteCivil(p, c);
  } else {
    AppendCivil(out, c);
  }
  const int64_t instant = FloorDiv(micros, 1000000) + kDaysTo2000 * 86400;
  AppendZoned(out, buf, p, 0, &instant, session);
  return true;
}

bool AppendTime(std::string& out, std::string_view text) {
  TextScanner s(text);
  Civil c;
  if (!ScanTime(s, c) || !s.done()) return false;
  AppendTimeOfDay(out, c);
  out.append(" +0000 UTC");
  return true;
}

bool AppendTimeTz(std::string& out, std::string_view text) {
  TextScanner s(text);
  Civil c;
  if (!ScanTime(s, c) || !ScanOffset(s, c) || !s.done()) return false;
  AppendTimeOfDay(out, c);
  out.push_back(' ');
  AppendOffset(out, c.offset);
  out.push_back(' ');
  std::string name;
  int64_t instant = 0;
  if (Instant(c, instant) && ZoneName(LocalZone(), instant, c.offset, name)) {
    out.append(name);
  } else {
    AppendOffset(out, c.offset);
  }
  return true;
}

}  // namespace korvo::internal
