#include "korvo/text/tz_zone_internal.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>

#include "base/file.h"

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

namespace {

constexpr int64_t kDay = 86400;
// TZif files are a few KiB; anything larger is not one.
constexpr size_t kMaxFile = 1 << 20;

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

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

// ---- POSIX TZ rule text

class RuleScanner {
 public:
  explicit RuleScanner(std::string_view text) : t_(text) {}
  bool done() const { return i_ == t_.size(); }
  bool Skip(char c) {
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool AtSign() const { return i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-'); }
  bool AtDigit() const { return i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9'; }

  // An abbreviation: three or more letters, or anything but ">" in <...>.
  bool Name(std::string& out) {
    if (Skip('<')) {
      size_t close = t_.find('>', i_);
      if (close == std::string_view::npos || close == i_) return false;
      out.assign(t_.substr(i_, close - i_));
      i_ = close + 1;
      return true;
    }
    size_t start = i_;
    while (i_ < t_.size() && ((t_[i_] >= 'A' && t_[i_] <= 'Z') ||
                              (t_[i_] >= 'a' && t_[i_] <= 'z'))) {
      ++i_;
    }
    if (i_ - start < 3) return false;
    out.assign(t_.substr(start, i_ - start));
    return true;
  }

  bool Number(int max, int& out) {
    if (!AtDigit()) return false;
    int64_t v = 0;
    while (AtDigit()) {
      v = v * 10 + (t_[i_++] - '0');
      if (v > max) return false;
    }
    out = static_cast<int>(v);
    return true;
  }

  // [+-]hh[:mm[:ss]] in seconds; hours up to 167 (rule times may pass a day).
  bool Duration(int64_t& out) {
    int sign = 1;
    if (Skip('-')) {
      sign = -1;
    } else {
      Skip('+');
    }
    int h = 0, m = 0, s = 0;
    if (!Number(167, h)) return false;
    if (Skip(':') && !Number(59, m)) return false;
    if (Skip(':') && !Number(59, s)) return false;
    out = sign * (h * 3600 + m * 60 + s);
    return true;
  }

  bool When(TzZone::Rule::When& w) {
    int a = 0, b = 0, c = 0;
    if (Skip('J')) {
      if (!Number(365, a) || a < 1) return false;
      w.kind = TzZone::Rule::When::kJulian;
      w.n = a;
    } else if (Skip('M')) {
      if (!Number(12, a) || a < 1 || !Skip('.') || !Number(5, b) || b < 1 ||
          !Skip('.') || !Number(6, c)) {
        return false;
      }
      w.kind = TzZone::Rule::When::kMonthWeekDay;
      w.month = a;
      w.week = b;
      w.weekday = c;
    } else {
      if (!Number(365, a)) return false;
      w.kind = TzZone::Rule::When::kDayOfYear;
      w.n = a;
    }
    w.time = 7200;
    if (Skip('/') && !Duration(w.time)) return false;
    return true;
  }

 private:
  std::string_view t_;
  size_t i_ = 0;
};

std::shared_ptr<TzZone::Rule> ParseRule(std::string_view text) {
  auto rule = std::make_shared<TzZone::Rule>();
  RuleScanner s(text);
  int64_t offset = 0;
  // POSIX offsets count west of Greenwich: "CET-1" is one hour east.
  if (!s.Name(rule->standard.abbrev) || !s.Duration(offset)) return nullptr;
  rule->standard.offset = static_cast<int>(-offset);
  if (s.done()) return rule;
  TzZone::Type dst;
  dst.dst = true;
  if (!s.Name(dst.abbrev)) return nullptr;
  dst.offset = rule->standard.offset + 3600;
  if (s.AtSign() || s.AtDigit()) {
    if (!s.Duration(offset)) return nullptr;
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
  if (!s.Skip(',') || !s.When(rule->start) || !s.Skip(',') || !s.When(rule->end) ||
      !s.done()) {
    return nullptr;
  }
  return rule;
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

// The type in force at utc, and [from, until) around it over which it stays
// in force: never beyond utc's year, whose changes alone were looked at.
const TzZone::Type& RuleType(const TzZone::Rule& rule, int64_t utc, int64_t& from,
                             int64_t& until) {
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
    const int64_t start = DayOf(rule.start, y) * kDay + rule.start.time -
                          rule.standard.offset;
    const int64_t end = DayOf(rule.end, y) * kDay + rule.end.time -
                        rule.daylight->offset;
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

// ---- TZif

class Bytes {
 public:
  explicit Bytes(std::string_view data) : d_(data) {}
  bool Has(size_t n) const { return d_.size() - i_ >= n; }
  size_t pos() const { return i_; }
  void Skip(size_t n) { i_ += n; }
  std::string_view Rest() const { return d_.substr(i_); }
  int64_t Signed(size_t width) {
    uint64_t v = 0;
    for (size_t k = 0; k < width; ++k) v = (v << 8) | static_cast<uint8_t>(d_[i_ + k]);
    i_ += width;
    if (width == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
    return static_cast<int64_t>(v);
  }
  uint8_t Byte() { return static_cast<uint8_t>(d_[i_++]); }
  std::string_view Take(size_t n) {
    std::string_view v = d_.substr(i_, n);
    i_ += n;
    return v;
  }

 private:
  std::string_view d_;
  size_t i_ = 0;
};

struct Counts {
  uint64_t isut, isstd, leap, time, type, chars;
};

bool ReadHeader(Bytes& b, char& version, Counts& c) {
  if (!b.Has(44)) return false;
  std::string_view magic = b.Take(4);
  if (magic != "TZif") return false;
  version = static_cast<char>(b.Byte());
  b.Skip(15);
  c.isut = static_cast<uint32_t>(b.Signed(4));
  c.isstd = static_cast<uint32_t>(b.Signed(4));
  c.leap = static_cast<uint32_t>(b.Signed(4));
  c.time = static_cast<uint32_t>(b.Signed(4));
  c.type = static_cast<uint32_t>(b.Signed(4));
  c.chars = static_cast<uint32_t>(b.Signed(4));
  return c.type >= 1 && c.type <= 256 && c.chars >= 1 && c.time <= 100000 &&
         c.leap <= 100000 && c.isut <= c.type && c.isstd <= c.type;
}

uint64_t BlockSize(const Counts& c, size_t time_width) {
  return c.time * time_width + c.time + c.type * 6 + c.chars +
         c.leap * (time_width + 4) + c.isstd + c.isut;
}

}  // namespace

int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = month > 2 ? month - 3 : month + 9;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

std::shared_ptr<const TzZone> TzZone::Find(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.size() > 255) return nullptr;
  // Names are paths below the folder and never climb out of it.
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    std::string_view part = name.substr(start, slash == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : slash - start);
    if (part.empty() || part == "." || part == "..") return nullptr;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  const char* dir = std::getenv("TZDIR");
  std::string path = dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo";
  path += '/';
  path += name;
  return FromFile(path);
}

std::shared_ptr<const TzZone> TzZone::FromFile(const std::string& path) {
  auto [data, err] = base::ReadFile(path, kMaxFile);
  if (err) return nullptr;

  Bytes b(data);
  char version = 0;
  Counts c{};
  if (!ReadHeader(b, version, c)) return nullptr;
  size_t width = 4;
  if (version >= '2') {
    // Version 2 and later repeat the data with 64-bit times after the
    // version 1 block, then the POSIX rule between two line ends.
    uint64_t skip = BlockSize(c, 4);
    if (!b.Has(skip)) return nullptr;
    b.Skip(skip);
    if (!ReadHeader(b, version, c)) return nullptr;
    width = 8;
  }
  if (!b.Has(BlockSize(c, width))) return nullptr;

  auto zone = std::shared_ptr<TzZone>(new TzZone());
  zone->transitions_.reserve(c.time);
  for (uint64_t i = 0; i < c.time; ++i) zone->transitions_.push_back(b.Signed(width));
  for (uint64_t i = 0; i < c.time; ++i) {
    uint8_t idx = b.Byte();
    if (idx >= c.type) return nullptr;
    zone->type_index_.push_back(idx);
  }
  std::vector<std::pair<int, uint8_t>> raw_types;
  for (uint64_t i = 0; i < c.type; ++i) {
    int offset = static_cast<int>(b.Signed(4));
    bool dst = b.Byte() != 0;
    uint8_t abbrev = b.Byte();
    if (abbrev >= c.chars) return nullptr;
    zone->types_.push_back({offset, dst, ""});
    raw_types.emplace_back(offset, abbrev);
  }
  std::string_view chars = b.Take(c.chars);
  for (size_t i = 0; i < raw_types.size(); ++i) {
    std::string_view a = chars.substr(raw_types[i].second);
    zone->types_[i].abbrev.assign(a.substr(0, a.find('\0')));
  }
  b.Skip(c.leap * (width + 4) + c.isstd + c.isut);
  if (!std::is_sorted(zone->transitions_.begin(), zone->transitions_.end())) {
    return nullptr;
  }

  if (width == 8) {
    std::string_view rest = b.Rest();
    if (rest.size() >= 2 && rest.front() == '\n') {
      size_t end = rest.find('\n', 1);
      if (end != std::string_view::npos && end > 1) {
        zone->rule_ = ParseRule(rest.substr(1, end - 1));
      }
    }
  }

  // Before the first transition: the reference implementation's choice, the
  // first type when no transition uses it, else the standard-time type
  // nearest before the first transition's type, else the first standard one.
  const bool first_used = std::find(zone->type_index_.begin(), zone->type_index_.end(),
                                    0) != zone->type_index_.end();
  zone->first_type_ = 0;
  if (first_used) {
    bool chosen = false;
    if (!zone->type_index_.empty() && zone->types_[zone->type_index_[0]].dst) {
      for (int i = zone->type_index_[0] - 1; i >= 0; --i) {
        if (!zone->types_[static_cast<size_t>(i)].dst) {
          zone->first_type_ = static_cast<size_t>(i);
          chosen = true;
          break;
        }
      }
    }
    if (!chosen) {
      for (size_t i = 0; i < zone->types_.size(); ++i) {
        if (!zone->types_[i].dst) {
          zone->first_type_ = i;
          break;
        }
      }
    }
  }
  return zone;
}

std::shared_ptr<const TzZone> TzZone::FromPosix(std::string_view text) {
  auto rule = ParseRule(text);
  if (rule == nullptr) return nullptr;
  auto zone = std::shared_ptr<TzZone>(new TzZone());
  zone->types_.push_back(rule->standard);
  zone->rule_ = std::move(rule);
  return zone;
}

ZoneState TzZone::At(int64_t utc) const {
  int64_t from = 0, until = 0;
  return At(utc, from, until);
}

ZoneState TzZone::At(int64_t utc, int64_t& from, int64_t& until) const {
  const Type* type = nullptr;
  from = INT64_MIN;
  until = INT64_MAX;
  if (transitions_.empty() || utc >= transitions_.back()) {
    if (rule_ != nullptr) {
      type = &RuleType(*rule_, utc, from, until);
    } else if (!transitions_.empty()) {
      type = &types_[type_index_.back()];
    } else {
      type = &types_[first_type_];
    }
    if (!transitions_.empty()) from = std::max(from, transitions_.back());
  } else if (utc < transitions_.front()) {
    type = &types_[first_type_];
    until = transitions_.front();
  } else {
    auto it = std::upper_bound(transitions_.begin(), transitions_.end(), utc);
    size_t k = static_cast<size_t>(it - transitions_.begin());
    type = &types_[type_index_[k - 1]];
    from = transitions_[k - 1];
    until = transitions_[k];
  }
  return {type->offset, type->abbrev};
}

}  // namespace korvo::internal
