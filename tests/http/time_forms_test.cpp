// Dates and times read through the service: zone names far in the future and
// in the tz database's special zones, and years before 1.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/service.h"

namespace {

using testsupport::Service;

// Each Case stores one value in a database set to a given time zone and states the exact text the
// service must answer for it. Check runs through an array of cases, and Read gives each one its
// own table, since all the cases of a test share one database. The arrays cover zone rules far in
// the future and years before 1.
struct Case {
  const char* zone;     // the database's TimeZone
  const char* type;     // the column's type
  const char* literal;  // SQL text of the value
  const char* text;     // what the read answers
};

class TimeForms : public ::testing::Test {
 protected:
  void SetUp() override { s_.LoggedIn(); }

  // The value as GET /v1/t/... answers it, with the database in zone.
  std::string Read(const Case& c, int n) {
    std::string table = "t" + std::to_string(n);
    // This setting reaches only sessions opened afterwards, so the read below sees the zone only
    // through a new connection. The timestamptz literals carry their own offset, so the instant
    // stored does not depend on the zone.
    s_.db().AdminExec("ALTER DATABASE " + s_.db().name() + " SET timezone TO '" + c.zone + "'");
    s_.db().Exec("CREATE TABLE " + table + " (id serial primary key, v " + c.type +
                 "); INSERT INTO " + table + "(v) VALUES (" + c.literal + ")");
    auto r = s_.client().Get("/v1/t/" + table + "/v");
    EXPECT_EQ(r.status, 200);
    return r.body;
  }

  // Table numbers start at 0 on each call, so a second call within one test would meet tables that
  // already exist.
  void Check(const Case* begin, const Case* end) {
    int n = 0;
    for (const Case* c = begin; c != end; ++c) {
      EXPECT_EQ(Read(*c, n++), std::string(R"([{"v":")") + c->text + R"("}])")
          << c->zone << " " << c->literal;
    }
  }

  Service s_;
};

TEST_F(TimeForms, ZoneNamesPast2037AndSpecialZones) {
  const Case cases[] = {
      {"Europe/Berlin", "timestamptz", "'2037-07-01 00:00+00'", "2037-07-01 02:00:00 +0200 CEST"},
      {"Europe/Berlin", "timestamptz", "'2038-07-01 00:00+00'", "2038-07-01 02:00:00 +0200 CEST"},
      {"Europe/Berlin", "timestamptz", "'2038-12-01 00:00+00'", "2038-12-01 01:00:00 +0100 CET"},
      {"Europe/Berlin", "timestamptz", "'2100-10-31 00:59+00'", "2100-10-31 02:59:00 +0200 CEST"},
      {"Europe/Berlin", "timestamptz", "'2100-10-31 01:00+00'", "2100-10-31 02:00:00 +0100 CET"},
      {"America/New_York", "timestamptz", "'2040-07-01 12:00+00'", "2040-07-01 08:00:00 -0400 EDT"},
      {"America/New_York", "timestamptz", "'2040-01-01 12:00+00'", "2040-01-01 07:00:00 -0500 EST"},
      {"Australia/Sydney", "timestamptz", "'2060-01-01 00:00+00'",
       "2060-01-01 11:00:00 +1100 AEDT"},
      {"UTC", "timestamptz", "'40000-01-01 00:00+00'", "40000-01-01 00:00:00 +0000 UTC"},
      {"Europe/Berlin", "timestamptz", "'294276-07-01 00:00+00'",
       "294276-07-01 02:00:00 +0200 CEST"},
      {"Factory", "timestamptz", "'2022-05-17 08:30+00'", "2022-05-17 08:30:00 +0000 -00"},
      {"posixrules", "timestamptz", "'2040-07-01 12:00+00'", "2040-07-01 08:00:00 -0400 EDT"},
      {"posix/Europe/Berlin", "timestamptz", "'2038-07-01 00:00+00'",
       "2038-07-01 02:00:00 +0200 CEST"},
      // A zone PostgreSQL knows only as a rule: unnamed.
      {"<+05>-5", "timestamptz", "'2038-07-01 00:00+00'", "2038-07-01 05:00:00 +0500 +0500"},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST_F(TimeForms, YearsBeforeOneAreAstronomical) {
  // Astronomical years have a year 0, so a BC year y becomes 1 - y: 44 BC is -0043 and 1 BC is
  // 0000. 5 BC becomes -4, a leap year, so it has a 29 February. Before standard time the zones
  // use local mean time: Berlin is 0:53:28 ahead, so 10:00:00 reads 10:53:28, while the printed
  // offset drops the seconds.
  const Case cases[] = {
      {"UTC", "date", "'0044-03-15 BC'", "-0043-03-15 00:00:00 +0000 +0000"},
      {"UTC", "date", "'0001-12-31 BC'", "0000-12-31 00:00:00 +0000 +0000"},
      {"UTC", "date", "'4713-01-01 BC'", "-4712-01-01 00:00:00 +0000 +0000"},
      {"UTC", "date", "'0001-01-01'", "0001-01-01 00:00:00 +0000 +0000"},
      {"UTC", "timestamp", "'0044-03-15 10:00:00.5 BC'", "-0043-03-15 10:00:00.5 +0000 +0000"},
      {"UTC", "timestamp", "'0005-02-29 23:59:59 BC'", "-0004-02-29 23:59:59 +0000 +0000"},
      {"UTC", "timestamptz", "'0044-03-15 10:00:00+00 BC'", "-0043-03-15 10:00:00 +0000 UTC"},
      {"Europe/Berlin", "timestamptz", "'0044-03-15 10:00:00+00 BC'",
       "-0043-03-15 10:53:28 +0053 LMT"},
      {"America/New_York", "timestamptz", "'0044-03-15 10:00:00.25+00 BC'",
       "-0043-03-15 05:03:58.25 -0456 LMT"},
      {"UTC", "timestamp", "'infinity'", "infinity"},
  };
  Check(std::begin(cases), std::end(cases));
}

}  // namespace
