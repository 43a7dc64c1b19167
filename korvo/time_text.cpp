/*
 * Rewrites the server's date and time text with a numeric offset and a zone name. Each public
 * Append function scans its whole text into a Civil through a Scanner and writes to out only once
 * the scan has succeeded, so a false return leaves out as it was. The scanned digits are printed
 * without going through a time point. An instant is computed only to ask a zone for its
 * abbreviation, and when that yields no name the offset is written a second time.
 */
#include "korvo/time_text.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include <date/date.h>
#include <date/tz.h>

namespace korvo::internal {
namespace {

// The views point into the scanned text or a literal, so a Civil must not outlive the text. Month
// and day start at 1 so that a value with only a time prints as January 1.
struct Civil {
  std::string_view year;  // the server's digits, at least four
  unsigned month = 1, day = 1;
  unsigned hour = 0, minute = 0, second = 0;
  std::string_view fraction;  // digits after the point, may be empty
  int offset = 0;             // seconds east of UTC
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  bool done() const { return i_ == text_.size(); }
  bool Skip(char c) {
    if (i_ < text_.size() && text_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool Peek(char c) const { return i_ < text_.size() && text_[i_] == c; }
  // Exactly n digits.
  bool Fixed(size_t n, unsigned& value) {
    // i_ never passes the end, so the subtraction cannot wrap.
    if (text_.size() - i_ < n) return false;
    value = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = text_[i_ + k];
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    i_ += n;
    return true;
  }
  // At least min digits.
  std::string_view Digits(size_t min) {
    // A run that is too short puts the position back and gives an empty view. Callers pass a min
    // of at least 1, so empty means failure.
    size_t start = i_;
    while (i_ < text_.size() && text_[i_] >= '0' && text_[i_] <= '9') ++i_;
    if (i_ - start < min) {
      i_ = start;
      return {};
    }
    return text_.substr(start, i_ - start);
  }

 private:
  std::string_view text_;
  size_t i_ = 0;
};

// Checks the shape only, not the ranges: "2022-13-45" scans. Instant rejects such dates before
// they reach a zone lookup.
bool ScanDate(Scanner& s, Civil& c) {
  c.year = s.Digits(4);
  return !c.year.empty() && s.Skip('-') && s.Fixed(2, c.month) &&
         s.Skip('-') && s.Fixed(2, c.day);
}

bool ScanTime(Scanner& s, Civil& c) {
  if (!(s.Fixed(2, c.hour) && s.Skip(':') && s.Fixed(2, c.minute) &&
        s.Skip(':') && s.Fixed(2, c.second))) {
    return false;
  }
  if (s.Skip('.')) {
    c.fraction = s.Digits(1);
    if (c.fraction.empty()) return false;
  }
  return true;
}

bool ScanOffset(Scanner& s, Civil& c) {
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
  // The sign is kept apart from the hours so that "-00:30" gives -1800; "+05:30" gives 19800.
  c.offset = sign * static_cast<int>(h * 3600 + m * 60 + sec);
  return true;
}

void Append2(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

void AppendCivil(std::string& out, const Civil& c) {
  out.append(c.year);
  out.push_back('-');
  Append2(out, c.month);
  out.push_back('-');
  Append2(out, c.day);
  out.push_back(' ');
  Append2(out, c.hour);
  out.push_back(':');
  Append2(out, c.minute);
  out.push_back(':');
  Append2(out, c.second);
  // Trailing zeros go first, so "250000" prints as ".25" and "000" prints no point at all. Digits
  // past the ninth are cut, not rounded.
  std::string_view f = c.fraction;
  while (!f.empty() && f.back() == '0') f.remove_suffix(1);
  if (!f.empty()) {
    out.push_back('.');
    out.append(f.substr(0, 9));
  }
}

// "+hhmm": whole minutes, as the offset is commonly written.
void AppendOffset(std::string& out, int seconds) {
  // Division drops odd seconds toward zero: 19800 gives 330 and "+0530", while 1172 gives 19 and
  // "+0019".
  int minutes = seconds / 60;
  out.push_back(minutes < 0 ? '-' : '+');
  unsigned m = static_cast<unsigned>(minutes < 0 ? -minutes : minutes);
  Append2(out, m / 60);
  Append2(out, m % 60);
}

// The abbreviation zone uses at the instant, when its offset then is offset.
bool ZoneName(const date::time_zone* zone, date::sys_seconds instant,
              int offset, std::string& name) {
  if (zone == nullptr) return false;
  try {
    date::sys_info info = zone->get_info(instant);
    // Compared to the second, so an abbreviation never stands beside an offset it does not belong
    // to.
    if (info.offset.count() != offset) return false;
    name = info.abbrev;
    return true;
  } catch (...) {
    return false;
  }
}

bool Instant(const Civil& c, int year, date::sys_seconds& out) {
  date::year_month_day ymd{date::year{year}, date::month{c.month},
                           date::day{c.day}};
  // Must come before the conversion to sys_days, which needs a valid date; February 30 stops here.
  if (!ymd.ok()) return false;
  // Local time minus the offset is UTC: 10:30 at +02 becomes 08:30.
  out = date::sys_days{ymd} + std::chrono::hours{c.hour} +
        std::chrono::minutes{c.minute} + std::chrono::seconds{c.second} -
        std::chrono::seconds{c.offset};
  return true;
}

// The process's local zone as the C library sees it: TZ first, then the
// system's setting; UTC when neither names a known zone.
const date::time_zone* LocalZone() {
  // Worked out once, on the first call; later changes to TZ have no effect.
  static const date::time_zone* zone = [] () -> const date::time_zone* {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) {
      std::string_view name = tz;
      // A leading colon, as in ":Europe/Berlin", is not part of the name. TZ set but empty means
      // UTC, not the system's setting.
      if (!name.empty() && name[0] == ':') name.remove_prefix(1);
      if (name.empty()) return FindZone("UTC");
      const date::time_zone* found = FindZone(name);
      return found != nullptr ? found : FindZone("UTC");
    }
    try {
      return date::current_zone();
    } catch (...) {
      return FindZone("UTC");
    }
  }();
  return zone;
}

// time values may say 24:00:00; carried over to the next day.
void AppendTimeOfDay(std::string& out, Civil& c) {
  c.year = "0000";
  if (c.hour == 24) {
    // "24:00:00" becomes "0000-01-02 00:00:00". The change is made in the caller's Civil, so
    // AppendTimeTz computes its instant from the carried day.
    c.hour = 0;
    c.day = 2;
  }
  AppendCivil(out, c);
}

}  // namespace

const date::time_zone* FindZone(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    // locate_zone throws for an unknown name; callers get null instead.
    return date::locate_zone(name);
  } catch (...) {
    return nullptr;
  }
}

bool AppendDate(std::string& out, std::string_view text) {
  Scanner s(text);
  Civil c;
  if (!ScanDate(s, c) || !s.done()) return false;
  AppendCivil(out, c);
  out.append(" +0000 +0000");
  return true;
}

bool AppendTimestamp(std::string& out, std::string_view text) {
  Scanner s(text);
  Civil c;
  if (!ScanDate(s, c) || !s.Skip(' ') || !ScanTime(s, c) || !s.done()) {
    return false;
  }
  AppendCivil(out, c);
  out.append(" +0000 +0000");
  return true;
}

bool AppendTimestampTz(std::string& out, std::string_view text,
                       const date::time_zone* session) {
  Scanner s(text);
  Civil c;
  if (!ScanDate(s, c) || !s.Skip(' ') || !ScanTime(s, c) ||
      !ScanOffset(s, c) || !s.done()) {
    return false;
  }
  AppendCivil(out, c);
  out.push_back(' ');
  AppendOffset(out, c.offset);
  out.push_back(' ');
  std::string name;
  date::sys_seconds instant;
  // date's year range is +-32767; later years keep the unnamed form.
  if (session != nullptr && c.year.size() <= 5) {
    // At most five digits remain here, so the value fits an int. The copy supplies the terminator
    // that atoi needs and a view lacks.
    int year = std::atoi(std::string(c.year).c_str());
    if (year <= 32767 && Instant(c, year, instant) &&
        ZoneName(session, instant, c.offset, name)) {
      out.append(name);
      return true;
    }
  }
  AppendOffset(out, c.offset);
  return true;
}

bool AppendTime(std::string& out, std::string_view text) {
  Scanner s(text);
  Civil c;
  if (!ScanTime(s, c) || !s.done()) return false;
  AppendTimeOfDay(out, c);
  out.append(" +0000 UTC");
  return true;
}

bool AppendTimeTz(std::string& out, std::string_view text) {
  Scanner s(text);
  Civil c;
  if (!ScanTime(s, c) || !ScanOffset(s, c) || !s.done()) return false;
  AppendTimeOfDay(out, c);
  out.push_back(' ');
  AppendOffset(out, c.offset);
  out.push_back(' ');
  std::string name;
  date::sys_seconds instant;
  // The zone is asked about January 1 (or 2) of year 0, the date printed, not about today, so its
  // present offset may not match.
  if (Instant(c, 0, instant) && ZoneName(LocalZone(), instant, c.offset, name)) {
    out.append(name);
  } else {
    AppendOffset(out, c.offset);
  }
  return true;
}

}  // namespace korvo::internal
