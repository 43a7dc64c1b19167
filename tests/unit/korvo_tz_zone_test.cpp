// The TZif reader: transitions, the POSIX rule past them, the special zones.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvo/text/tz_zone_internal.h"

namespace {

using korvo::internal::DaysFromCivil;
using korvo::internal::TzZone;

int64_t Utc(int64_t y, unsigned mo, unsigned d, int h = 0, int mi = 0) {
  return DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60;
}

TEST(KorvoTzZone, DaysFromCivil) {
  EXPECT_EQ(DaysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(DaysFromCivil(2000, 3, 1), 11017);
  EXPECT_EQ(DaysFromCivil(1969, 12, 31), -1);
  EXPECT_EQ(DaysFromCivil(0, 3, 1) - DaysFromCivil(0, 2, 28), 2);  // 1 BC was leap
  EXPECT_EQ(DaysFromCivil(-43, 3, 15), -735160);
}

TEST(KorvoTzZone, NamesAndOffsets) {
  const struct {
    const char* zone;
    int64_t utc;
    int offset;
    const char* abbrev;
  } cases[] = {
      {"Europe/Berlin", Utc(2022, 5, 17, 8), 7200, "CEST"},
      {"Europe/Berlin", Utc(2037, 7, 1), 7200, "CEST"},
      // Past the last stored transition: the rule at the end of the file.
      {"Europe/Berlin", Utc(2038, 7, 1), 7200, "CEST"},
      {"Europe/Berlin", Utc(2038, 12, 1), 3600, "CET"},
      {"Europe/Berlin", Utc(2100, 3, 28, 0, 59), 3600, "CET"},  // last Sunday, 01:00 UTC
      {"Europe/Berlin", Utc(2100, 3, 28, 1, 0), 7200, "CEST"},
      {"Europe/Berlin", Utc(2100, 10, 31, 0, 59), 7200, "CEST"},
      {"Europe/Berlin", Utc(2100, 10, 31, 1, 0), 3600, "CET"},
      {"Europe/Berlin", Utc(294276, 7, 1), 7200, "CEST"},
      {"Europe/Berlin", Utc(1850, 1, 1), 3208, "LMT"},
      {"Europe/Berlin", Utc(-43, 3, 15), 3208, "LMT"},
      {"America/New_York", Utc(2040, 7, 1), -14400, "EDT"},
      {"America/New_York", Utc(2040, 1, 1), -18000, "EST"},
      {"Australia/Sydney", Utc(2050, 1, 1), 39600, "AEDT"},
      {"Australia/Sydney", Utc(2050, 7, 1), 36000, "AEST"},
      {"Asia/Tokyo", Utc(2040, 7, 1), 32400, "JST"},
      {"America/Sao_Paulo", Utc(2040, 1, 1), -10800, "-03"},
      {"UTC", Utc(40000, 1, 1), 0, "UTC"},
      {"Etc/GMT+3", Utc(2050, 1, 1), -10800, "-03"},
      {"Factory", Utc(2022, 1, 1), 0, "-00"},
      {"posixrules", Utc(2040, 7, 1), -14400, "EDT"},
      {"posix/Europe/Berlin", Utc(2038, 7, 1), 7200, "CEST"},
      {"EST5EDT", Utc(2045, 7, 1), -14400, "EDT"},
  };
  for (const auto& c : cases) {
    auto zone = TzZone::Find(c.zone);
    ASSERT_NE(zone, nullptr) << c.zone;
    auto state = zone->At(c.utc);
    EXPECT_EQ(state.offset, c.offset) << c.zone << " " << c.utc;
    EXPECT_EQ(state.abbrev, c.abbrev) << c.zone << " " << c.utc;
  }
}

// The span a state is said to hold over must hold it throughout: the memo
// of a result's values answers from it without asking the zone again.
TEST(KorvoTzZone, StatesHoldOverTheirSpan) {
  std::vector<std::shared_ptr<const TzZone>> zones;
  for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Sydney",
                           "America/Sao_Paulo", "UTC", "Factory", "Asia/Tokyo"}) {
    zones.push_back(TzZone::Find(name));
  }
  for (const char* rule : {"CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT4,0/0,J365/25",
                           "NZST-12NZDT,M9.5.0,M4.1.0/3", "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1"}) {
    zones.push_back(TzZone::FromPosix(rule));
  }
  std::vector<int64_t> instants;
  for (int64_t y : {1850, 1916, 1945, 1980, 2007, 2026, 2037, 2038, 2060, 2100}) {
    for (unsigned m = 1; m <= 12; ++m) {
      for (unsigned d : {1u, 15u, 28u}) instants.push_back(Utc(y, m, d, 1, 30));
    }
  }
  for (const auto& zone : zones) {
    ASSERT_NE(zone, nullptr);
    korvo::internal::ZoneMemo memo(zone.get());
    for (int64_t utc : instants) {
      int64_t from = 0, until = 0;
      auto state = zone->At(utc, from, until);
      ASSERT_LE(from, utc);
      ASSERT_LT(utc, until);
      auto plain = zone->At(utc);
      EXPECT_EQ(state.offset, plain.offset);
      EXPECT_EQ(state.abbrev, plain.abbrev);
      // Both ends and points between, within the instants a test can name.
      int64_t lo = std::max(from, utc - int64_t{400 * 86400});
      int64_t hi = std::min(until - 1, utc + int64_t{400 * 86400});
      for (int64_t t : {lo, hi, lo + (hi - lo) / 3, lo + (hi - lo) / 2}) {
        auto inside = zone->At(t);
        EXPECT_EQ(inside.offset, state.offset) << utc << " " << t;
        EXPECT_EQ(inside.abbrev, state.abbrev) << utc << " " << t;
      }
      // Just outside, the zone may or may not have changed; the memo must
      // follow it either way.
      for (int64_t t : {utc, lo - 1, hi + 1, utc}) {
        auto& remembered = memo.At(t);
        auto fresh = zone->At(t);
        EXPECT_EQ(remembered.offset, fresh.offset) << t;
        EXPECT_EQ(remembered.abbrev, fresh.abbrev) << t;
      }
    }
  }
  // Between two changes the span is the whole period, or the year for a
  // rule: long enough that a result's values mostly share it.
  int64_t from = 0, until = 0;
  TzZone::Find("Europe/Berlin")->At(Utc(2026, 5, 1), from, until);
  EXPECT_EQ(from, Utc(2026, 3, 29, 1));
  EXPECT_EQ(until, Utc(2026, 10, 25, 1));
  TzZone::Find("UTC")->At(Utc(2026, 5, 1), from, until);
  EXPECT_LE(from, Utc(1900, 1, 1));
  EXPECT_GE(until, Utc(2100, 1, 1));
}

TEST(KorvoTzZone, UnknownAndUnsafeNames) {
  for (const char* name : {"", "No/Such_Zone", "/etc/passwd", "../zoneinfo/UTC", "Europe/../UTC",
                           "Europe//Berlin", "zone.tab", "Europe"}) {
    EXPECT_EQ(TzZone::Find(name), nullptr) << name;
  }
}

TEST(KorvoTzZone, PosixRules) {
  const struct {
    const char* rule;
    int64_t utc;
    int offset;
    const char* abbrev;
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2030, 7, 1), 7200, "CEST"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2030, 1, 1), 3600, "CET"},
      {"<+0330>-3:30", Utc(2030, 1, 1), 12600, "+0330"},
      {"EST5EDT", Utc(2030, 7, 1), -14400, "EDT"},  // the assumed US dates
      {"AAA3BBB,J60/0,J300/0", Utc(2031, 3, 1, 3), -7200, "BBB"},
      {"AAA3BBB,59/0,299/0", Utc(2032, 2, 29, 3), -7200, "BBB"},
      // Daylight time all year, written as a change on each new year.
      {"EST5EDT4,0/0,J365/25", Utc(2030, 12, 31, 23, 30), -14400, "EDT"},
      {"EST5EDT4,0/0,J365/25", Utc(2031, 1, 1, 4, 59), -14400, "EDT"},
      {"EST5EDT4,0/0,J365/25", Utc(2031, 1, 1, 5, 0), -14400, "EDT"},
      {"EST5EDT4,0/0,J365/25", Utc(2031, 6, 1), -14400, "EDT"},
      {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", Utc(2030, 7, 1), -7200, "-02"},
      {"NZST-12NZDT,M9.5.0,M4.1.0/3", Utc(2030, 1, 1), 46800, "NZDT"},
      {"NZST-12NZDT,M9.5.0,M4.1.0/3", Utc(2030, 7, 1), 43200, "NZST"},
  };
  for (const auto& c : cases) {
    auto zone = TzZone::FromPosix(c.rule);
    ASSERT_NE(zone, nullptr) << c.rule;
    auto state = zone->At(c.utc);
    EXPECT_EQ(state.offset, c.offset) << c.rule;
    EXPECT_EQ(state.abbrev, c.abbrev) << c.rule;
  }
  for (const char* bad : {"", "CE-1", "CET", "CET-1CEST,M3.5.0", "CET-1CEST,M13.1.0,M10.5.0", "<>1",
                          "CET-1CEST,M3.5.0,M10.5.0/3x"}) {
    EXPECT_EQ(TzZone::FromPosix(bad), nullptr) << bad;
  }
}

}  // namespace
