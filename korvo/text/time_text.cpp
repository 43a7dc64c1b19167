#include "korvo/text/time_text_internal.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korvo/text/civil_text_internal.h"
#include "korvo/text/scanner_internal.h"
#include "korvo/text/tz_zone_internal.h"

namespace korvo::internal {
namespace {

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
  char buf[kZonedBuffer];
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
