// Time zones of the system's time-zone database (TZif files), for the zone
// abbreviations in the text form of timestamptz and timetz values. Internal
// to korvo.
//
// A zone answers for every instant a 64-bit count of seconds can hold: by its
// transitions, and past the last one by the POSIX TZ rule at the end of the
// file (the database stores explicit transitions only up to 2037).
#ifndef KORVO_TEXT_TZ_ZONE_INTERNAL_H_
#define KORVO_TEXT_TZ_ZONE_INTERNAL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::internal {

// Inline: the text form of every timestamptz value counts its days.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

inline bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Days from 1970-01-01 to the proleptic Gregorian date (astronomical year:
// 0 is 1 BC, -1 is 2 BC). month 1..12, day 1..31.
inline int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = month > 2 ? month - 3 : month + 9;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// 28 to 31; month 1..12.
inline unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

struct ZoneState {
  int offset = 0;  // seconds east of UTC
  std::string abbrev;
};

class TzZone {
 public:
  // The zone of that name under TZDIR (default /usr/share/zoneinfo): any
  // TZif file there, "Factory", "posixrules" and "posix/..." included.
  // Null for an unknown name or one that leaves the folder.
  static std::shared_ptr<const TzZone> Find(std::string_view name);
  // The zone in a TZif file at path; null when it is not one.
  static std::shared_ptr<const TzZone> FromFile(const std::string& path);
  // The zone a POSIX TZ rule text ("CET-1CEST,M3.5.0,M10.5.0/3") describes;
  // null when it is not one.
  static std::shared_ptr<const TzZone> FromPosix(std::string_view rule);

  // Offset and abbreviation in force at the instant (seconds since
  // 1970-01-01 00:00:00 UTC).
  ZoneState At(int64_t utc) const;
  // The same, and instants [from, until) around utc over which the zone
  // stays in that state (perhaps a part of the time between two changes).
  ZoneState At(int64_t utc, int64_t& from, int64_t& until) const;

  struct Type {
    int offset = 0;
    bool dst = false;
    std::string abbrev;
  };
  struct Rule;  // the POSIX TZ rule

 private:
  std::vector<int64_t> transitions_;
  std::vector<uint8_t> type_index_;  // one per transition
  std::vector<Type> types_;
  size_t first_type_ = 0;             // in force before the first transition
  std::shared_ptr<const Rule> rule_;  // past the last transition
};

// A zone's state at instants that mostly fall in one period between its
// changes (the values of one result): the last period is kept, so that only
// an instant outside it asks the zone again.
class ZoneMemo {
 public:
  explicit ZoneMemo(const TzZone* zone) : zone_(zone) {}
  // May be null: no zone.
  const TzZone* zone() const { return zone_; }
  // As zone()->At(utc); zone() must not be null.
  const ZoneState& At(int64_t utc) {
    if (utc < from_ || utc >= until_) state_ = zone_->At(utc, from_, until_);
    return state_;
  }

 private:
  const TzZone* zone_;
  int64_t from_ = 0, until_ = 0;  // empty: nothing kept yet
  ZoneState state_;
};

}  // namespace korvo::internal

#endif  // KORVO_TEXT_TZ_ZONE_INTERNAL_H_
