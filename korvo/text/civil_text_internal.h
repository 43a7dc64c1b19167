// A date and time of the calendar and the text form's way of writing it,
// shared by the server's text forms (time_text) and its binary forms
// (time_binary). Internal to korvo.
#ifndef KORVO_TEXT_CIVIL_TEXT_INTERNAL_H_
#define KORVO_TEXT_CIVIL_TEXT_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "korvo/text/tz_zone_internal.h"

namespace korvo::internal {

struct Civil {
  int64_t year = 0;  // astronomical: 0 is 1 BC, -1 is 2 BC
  unsigned month = 1, day = 1;
  unsigned hour = 0, minute = 0, second = 0;
  std::string_view fraction;  // digits after the point, may be empty
  int offset = 0;             // seconds east of UTC
};

// Inline, like the writers below: every value of a column passes them.
inline char* Write2(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// "." and the digits of a fraction of a second as far as they count: without
// trailing zeros, at most nine (nanoseconds); nothing for a whole second.
inline char* WriteFraction(char* p, std::string_view fraction) {
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  fraction = fraction.substr(0, 9);
  if (fraction.empty()) return p;
  *p++ = '.';
  std::memcpy(p, fraction.data(), fraction.size());
  return p + fraction.size();
}

// "-MM-DD HH:MM:SS[.f]": the civil time after its year.
inline char* WriteAfterYear(char* p, const Civil& c) {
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
inline char* WriteCivil(char* p, const Civil& c) {
  const auto year = static_cast<unsigned>(c.year);
  p = Write2(p, year / 100);
  p = Write2(p, year % 100);
  return WriteAfterYear(p, c);
}

// "+hhmm": whole minutes, as the offset is commonly written.
inline char* WriteOffset(char* p, int seconds) {
  int minutes = seconds / 60;
  *p++ = minutes < 0 ? '-' : '+';
  unsigned m = static_cast<unsigned>(minutes < 0 ? -minutes : minutes);
  p = Write2(p, m / 60);
  return Write2(p, m % 60);
}

// "YYYY-MM-DD HH:MM:SS[.f]" of any year: at least four digits, "-" before a
// negative one.
void AppendCivil(std::string& out, const Civil& c);
void AppendOffset(std::string& out, int seconds);

// Seconds since 1970-01-01 00:00:00 UTC of the civil time c at its offset;
// false for a day the month does not have.
bool Instant(const Civil& c, int64_t& out);

// The buffer a timestamptz's text is made in before AppendZoned.
constexpr size_t kZonedBuffer = 64;

// The rest of a timestamptz's text form after its date and time, which are
// in out, or in buf (kZonedBuffer bytes) up to p: the offset, and the
// session zone's name when the zone has that offset at the instant (when
// known), else the offset again.
void AppendZoned(std::string& out, char* buf, char* p, int offset, const int64_t* instant,
                 ZoneMemo& session);

}  // namespace korvo::internal

#endif  // KORVO_TEXT_CIVIL_TEXT_INTERNAL_H_
