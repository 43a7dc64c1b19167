#include "korvo/text/time_text_internal.h"

#include <cstdlib>
#include <string>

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
  bool SkipText(std::string_view what) {
    if (text_.substr(i_, what.size()) != what) return false;
    i_ += what.size();
    return true;
  }
  // At least min digits.
  std::string_view Digits(size_t min) {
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

bool ScanDate(Scanner& s, Civil& c) {
  std::string_view year = s.Digits(4);
  // The server's years stop at 294276; more digits are no date of its.
  if (year.empty() || year.size() > 9) return false;
  c.year = 0;
  for (char d : year) c.year = c.year * 10 + (d - '0');
  return s.Skip('-') && s.Fixed(2, c.month) && s.Skip('-') &&
         s.Fixed(2, c.day);
}

// The server writes years before 1 as "0044-03-15 BC"; the text form counts
// them astronomically (-0043), the year 1 BC being 0.
bool ScanEra(Scanner& s, Civil& c) {
  if (s.SkipText(" BC")) {
    if (c.year < 1) return false;
    c.year = 1 - c.year;
  }
  return s.done();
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
  c.offset = sign * static_cast<int>(h * 3600 + m * 60 + sec);
  return true;
}

void Append2(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// At least four digits, with "-" before a negative year.
void AppendYear(std::string& out, int64_t year) {
  if (year < 0) out.push_back('-');
  std::string digits = std::to_string(year < 0 ? -year : year);
  if (digits.size() < 4) out.append(4 - digits.size(), '0');
  out.append(digits);
}

void AppendCivil(std::string& out, const Civil& c) {
  AppendYear(out, c.year);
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
  std::string_view f = c.fraction;
  while (!f.empty() && f.back() == '0') f.remove_suffix(1);
  if (!f.empty()) {
    out.push_back('.');
    out.append(f.substr(0, 9));
  }
}

// "+hhmm": whole minutes, as the offset is commonly written.
void AppendOffset(std::string& out, int seconds) {
  int minutes = seconds / 60;
  out.push_back(minutes < 0 ? '-' : '+');
  unsigned m = static_cast<unsigned>(minutes < 0 ? -minutes : minutes);
  Append2(out, m / 60);
  Append2(out, m % 60);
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
  if (c.month < 1 || c.month > 12 || c.day < 1 ||
      c.day > DaysInMonth(c.year, c.month)) {
    return false;
  }
  out = DaysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 +
        c.minute * 60 + c.second - c.offset;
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

std::shared_ptr<const TzZone> FindZone(std::string_view name) {
  return TzZone::Find(name);
}

bool AppendDate(std::string& out, std::string_view text) {
  Scanner s(text);
  Civil c;
  if (!ScanDate(s, c) || !ScanEra(s, c)) return false;
  AppendCivil(out, c);
  out.append(" +0000 +0000");
  return true;
}

bool AppendTimestamp(std::string& out, std::string_view text) {
  Scanner s(text);
  Civil c;
  if (!ScanDate(s, c) || !s.Skip(' ') || !ScanTime(s, c) || !ScanEra(s, c)) {
    return false;
  }
  AppendCivil(out, c);
  out.append(" +0000 +0000");
  return true;
}

bool AppendTimestampTz(std::string& out, std::string_view text,
                       const TzZone* session) {
  Scanner s(text);
  Civil c;
  if (!ScanDate(s, c) || !s.Skip(' ') || !ScanTime(s, c) ||
      !ScanOffset(s, c) || !ScanEra(s, c)) {
    return false;
  }
  AppendCivil(out, c);
  out.push_back(' ');
  AppendOffset(out, c.offset);
  out.push_back(' ');
  std::string name;
  int64_t instant = 0;
  if (Instant(c, instant) && ZoneName(session, instant, c.offset, name)) {
    out.append(name);
    return true;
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
  int64_t instant = 0;
  if (Instant(c, instant) && ZoneName(LocalZone(), instant, c.offset, name)) {
    out.append(name);
  } else {
    AppendOffset(out, c.offset);
  }
  return true;
}

}  // namespace korvo::internal
