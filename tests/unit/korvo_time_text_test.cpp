#include <string>

#include <gtest/gtest.h>

#include "korvo/text/time_text_internal.h"

namespace {

using namespace korvo::internal;

// The three functions tested with this table have the same signature, so a plain function pointer
// is enough to select one.
struct Case {
  bool (*append)(std::string&, std::string_view);
  std::string in;
  std::string out;  // empty: not converted
};

TEST(KorvoTimeText, Forms) {
  const Case cases[] = {
      {AppendDate, "2022-05-17", "2022-05-17 00:00:00 +0000 +0000"},
      {AppendDate, "0099-01-02", "0099-01-02 00:00:00 +0000 +0000"},
      {AppendDate, "12345-01-02", "12345-01-02 00:00:00 +0000 +0000"},
      {AppendDate, "infinity", ""},
      {AppendDate, "0044-03-15 BC", "-0043-03-15 00:00:00 +0000 +0000"},
      {AppendDate, "0001-01-01 BC", "0000-01-01 00:00:00 +0000 +0000"},
      {AppendDate, "4713-11-24 BC", "-4712-11-24 00:00:00 +0000 +0000"},
      {AppendDate, "0000-01-01 BC", ""},
      {AppendDate, "2022-05-17 AD", ""},
      {AppendTimestamp, "0044-03-15 10:00:00.5 BC", "-0043-03-15 10:00:00.5 +0000 +0000"},
      {AppendTimestamp, "2022-05-17 08:30:00.25", "2022-05-17 08:30:00.25 +0000 +0000"},
      {AppendTimestamp, "2022-05-17 08:30:00.500000", "2022-05-17 08:30:00.5 +0000 +0000"},
      {AppendTimestamp, "2022-05-17 08:30:00.000", "2022-05-17 08:30:00 +0000 +0000"},
      {AppendTimestamp, "-infinity", ""},
      {AppendTime, "08:30:00", "0000-01-01 08:30:00 +0000 UTC"},
      {AppendTime, "23:59:59.999999", "0000-01-01 23:59:59.999999 +0000 UTC"},
      {AppendTime, "24:00:00", "0000-01-02 00:00:00 +0000 UTC"},
      {AppendTime, "8:30", ""},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    bool ok = c.append(out, c.in);
    EXPECT_EQ(ok, !c.out.empty()) << c.in;
    EXPECT_EQ(out, "x" + c.out) << c.in;
  }
}

TEST(KorvoTimeText, TimestampTzZoneNames) {
  const auto berlin_zone = FindZone("Europe/Berlin");
  const korvo::internal::TzZone* berlin = berlin_zone.get();
  ASSERT_NE(berlin, nullptr);
  EXPECT_EQ(FindZone("No/Such_Zone"), nullptr);
  const auto utc = FindZone("UTC");
  const struct {
    const korvo::internal::TzZone* zone;
    std::string in, out;
  } cases[] = {
      {berlin, "2022-05-17 10:30:00+02", "2022-05-17 10:30:00 +0200 CEST"},
      {berlin, "2022-01-17 10:30:00.125+01", "2022-01-17 10:30:00.125 +0100 CET"},
      // Offset not the zone's at that instant: unnamed.
      {berlin, "2022-05-17 10:30:00+01", "2022-05-17 10:30:00 +0100 +0100"},
      {nullptr, "2022-05-17 10:30:00+05:30", "2022-05-17 10:30:00 +0530 +0530"},
      {nullptr, "2022-05-17 10:30:00-03:30", "2022-05-17 10:30:00 -0330 -0330"},
      {berlin, "1850-01-01 00:00:00+00:53:28", "1850-01-01 00:00:00 +0053 LMT"},
      {utc.get(), "2022-05-17 08:30:00+00", "2022-05-17 08:30:00 +0000 UTC"},
      // The fraction as far as it counts.
      {berlin, "2022-05-17 10:30:00.500+02", "2022-05-17 10:30:00.5 +0200 CEST"},
      {berlin, "2022-05-17 10:30:00.000+02", "2022-05-17 10:30:00 +0200 CEST"},
      {berlin, "2022-05-17 10:30:00.1234567891+02", "2022-05-17 10:30:00.123456789 +0200 CEST"},
      // Other years than four digits of our era.
      {berlin, "0044-03-15 10:00:00+00:53:28 BC", "-0043-03-15 10:00:00 +0053 LMT"},
      {berlin, "12345-01-02 00:00:00+01", "12345-01-02 00:00:00 +0100 CET"},
      // No such day: no instant to name.
      {berlin, "2022-02-30 10:00:00+01", "2022-02-30 10:00:00 +0100 +0100"},
      // Less than a minute west of UTC is written as no offset.
      {berlin, "2022-05-17 10:30:00-00:00:30", "2022-05-17 10:30:00 +0000 +0000"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_TRUE(AppendTimestampTz(out, c.in, c.zone)) << c.in;
    EXPECT_EQ(out, c.out);
  }
  // One memo for a run of values gives what a lookup for each gives.
  ZoneMemo memo(berlin);
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      if (c.zone != berlin) continue;
      std::string out = "x";
      EXPECT_TRUE(AppendTimestampTz(out, c.in, memo)) << c.in;
      EXPECT_EQ(out, "x" + c.out);
    }
  }
  for (const char* bad :
       {"infinity", "2022-05-17 10:30:00", "2022-05-17 10:30:00+2",
        "2022-05-17 10:30:00+02:", "2022-05-17 10:30:00.+02", "2022-05-17 10:30:00+02:00:00:00",
        "2022-05-17 10:30:00+02 AD", "2022-05-17T10:30:00+02"}) {
    std::string out;
    EXPECT_FALSE(AppendTimestampTz(out, bad, berlin)) << bad;
    EXPECT_EQ(out, "") << bad;
  }
}

}  // namespace

namespace {

// The process's zone is read once, so this test sets it before any use.
TEST(KorvoTimeText, TimeTzNamedAfterLocalZone) {
  // The last argument lets this replace a TZ that is already set in the environment.
  setenv("TZ", "UTC", 1);
  std::string out;
  EXPECT_TRUE(korvo::internal::AppendTimeTz(out, "08:30:00+00"));
  EXPECT_EQ(out, "0000-01-01 08:30:00 +0000 UTC");
  out.clear();
  EXPECT_TRUE(korvo::internal::AppendTimeTz(out, "08:30:00.5+02"));
  // The offset +02 is not that of the local zone, which is UTC here, so it is repeated in place of
  // a name.
  EXPECT_EQ(out, "0000-01-01 08:30:00.5 +0200 +0200");
}

// The text forms as they were before the fast path for the common form: a
// table of what the scanner alone gave, around DST changes (also half-hour
// ones), odd offsets, years before 1000 and past 9999, BC, infinity,
// fractions, impossible dates and near misses of the common form.
TEST(KorvoTimeText, TimestampTzAsTheScannerGaveThem) {
  const struct {
    const char* zone;
    const char* in;
    const char* out;  // empty: not converted
  } cases[] = {
      {"UTC", "0999-12-31 23:59:59+00", "0999-12-31 23:59:59 +0000 UTC"},
      {"UTC", "0001-01-01 00:00:00+00", "0001-01-01 00:00:00 +0000 UTC"},
      {"UTC", "0001-01-01 00:00:00+00 BC", "0000-01-01 00:00:00 +0000 UTC"},
      {"UTC", "0044-03-15 10:00:00+00:53:28 BC", "-0043-03-15 10:00:00 +0053 +0053"},
      {"UTC", "4713-11-24 00:00:00+00 BC", "-4712-11-24 00:00:00 +0000 UTC"},
      {"UTC", "9999-12-31 23:59:59.999999+00", "9999-12-31 23:59:59.999999 +0000 UTC"},
      {"UTC", "10000-01-01 00:00:00+00", "10000-01-01 00:00:00 +0000 UTC"},
      {"UTC", "294276-12-31 23:59:59+00", "294276-12-31 23:59:59 +0000 UTC"},
      {"UTC", "1900-02-28 12:00:00+00", "1900-02-28 12:00:00 +0000 UTC"},
      {"UTC", "2000-02-29 12:00:00+00", "2000-02-29 12:00:00 +0000 UTC"},
      {"UTC", "2100-02-29 12:00:00+00", "2100-02-29 12:00:00 +0000 +0000"},
      {"UTC", "infinity", ""},
      {"UTC", "-infinity", ""},
      {"UTC", "2022-05-17 10:30:00.000001+00", "2022-05-17 10:30:00.000001 +0000 UTC"},
      {"UTC", "2022-05-17 10:30:00.10+00", "2022-05-17 10:30:00.1 +0000 UTC"},
      {"UTC", "2022-05-17 10:30:00.1234567891+00", "2022-05-17 10:30:00.123456789 +0000 UTC"},
      {"UTC", "2022-05-17 10:30:00+00:00:30", "2022-05-17 10:30:00 +0000 +0000"},
      {"UTC", "2022-05-17 10:30:00-00:00:30", "2022-05-17 10:30:00 +0000 +0000"},
      {"UTC", "2022-05-17 10:30:00+14", "2022-05-17 10:30:00 +1400 +1400"},
      {"UTC", "2022-05-17 10:30:00-12", "2022-05-17 10:30:00 -1200 -1200"},
      {"UTC", "1850-01-01 00:00:00+00:53:28", "1850-01-01 00:00:00 +0053 +0053"},
      {"UTC", "1970-01-01 00:00:00+00", "1970-01-01 00:00:00 +0000 UTC"},
      {"UTC", "1969-12-31 23:59:59.5-01", "1969-12-31 23:59:59.5 -0100 -0100"},
      {"UTC", "2038-01-19 03:14:08+00", "2038-01-19 03:14:08 +0000 UTC"},
      {"UTC", "2022-13-01 00:00:00+00", "2022-13-01 00:00:00 +0000 +0000"},
      {"UTC", "2022-02-30 10:00:00+01", "2022-02-30 10:00:00 +0100 +0100"},
      {"UTC", "2022-05-17 24:00:00+00", "2022-05-17 24:00:00 +0000 UTC"},
      {"UTC", "2022-05-17 10:30:00", ""},
      {"UTC", "2022-05-17 10:30:00+2", ""},
      {"UTC", "2022-05-1a 10:30:00+02", ""},
      {"UTC", "2022/05/17 10:30:00+02", ""},
      {"UTC", "2022-05-17 10:30:00+02:00", "2022-05-17 10:30:00 +0200 +0200"},
      {"UTC", "2022-05-17 10:30:00+0200", ""},
      {"UTC", "2022-05-17 10:30:00.+02", ""},
      {"UTC", " 2022-05-17 10:30:00+02", ""},
      {"UTC", "2022-05-17 10:30:00+02 ", ""},
      {"Europe/Berlin", "2022-03-27 01:59:59+01", "2022-03-27 01:59:59 +0100 CET"},
      {"Europe/Berlin", "2022-03-27 03:00:00+02", "2022-03-27 03:00:00 +0200 CEST"},
      {"Europe/Berlin", "2022-03-27 02:30:00+01", "2022-03-27 02:30:00 +0100 +0100"},
      {"Europe/Berlin", "2022-10-30 02:30:00+02", "2022-10-30 02:30:00 +0200 CEST"},
      {"Europe/Berlin", "2022-10-30 02:30:00+01", "2022-10-30 02:30:00 +0100 CET"},
      {"Europe/Berlin", "2022-10-30 00:59:59.999999+00", "2022-10-30 00:59:59.999999 +0000 +0000"},
      {"Europe/Berlin", "0999-12-31 23:59:59+00", "0999-12-31 23:59:59 +0000 +0000"},
      {"Europe/Berlin", "0001-01-01 00:00:00+00", "0001-01-01 00:00:00 +0000 +0000"},
      {"Europe/Berlin", "0001-01-01 00:00:00+00 BC", "0000-01-01 00:00:00 +0000 +0000"},
      {"Europe/Berlin", "0044-03-15 10:00:00+00:53:28 BC", "-0043-03-15 10:00:00 +0053 LMT"},
      {"Europe/Berlin", "4713-11-24 00:00:00+00 BC", "-4712-11-24 00:00:00 +0000 +0000"},
      {"Europe/Berlin", "9999-12-31 23:59:59.999999+00", "9999-12-31 23:59:59.999999 +0000 +0000"},
      {"Europe/Berlin", "10000-01-01 00:00:00+00", "10000-01-01 00:00:00 +0000 +0000"},
      {"Europe/Berlin", "294276-12-31 23:59:59+00", "294276-12-31 23:59:59 +0000 +0000"},
      {"Europe/Berlin", "1900-02-28 12:00:00+00", "1900-02-28 12:00:00 +0000 +0000"},
      {"Europe/Berlin", "2000-02-29 12:00:00+00", "2000-02-29 12:00:00 +0000 +0000"},
      {"Europe/Berlin", "2100-02-29 12:00:00+00", "2100-02-29 12:00:00 +0000 +0000"},
      {"Europe/Berlin", "infinity", ""},
      {"Europe/Berlin", "-infinity", ""},
      {"Europe/Berlin", "2022-05-17 10:30:00.000001+00", "2022-05-17 10:30:00.000001 +0000 +0000"},
      {"Europe/Berlin", "2022-05-17 10:30:00.10+00", "2022-05-17 10:30:00.1 +0000 +0000"},
      {"Europe/Berlin", "2022-05-17 10:30:00.1234567891+00", "2022-05-17 10:30:00.123456789 +0000 +0000"},
      {"Europe/Berlin", "2022-05-17 10:30:00+00:00:30", "2022-05-17 10:30:00 +0000 +0000"},
      {"Europe/Berlin", "2022-05-17 10:30:00-00:00:30", "2022-05-17 10:30:00 +0000 +0000"},
      {"Europe/Berlin", "2022-05-17 10:30:00+14", "2022-05-17 10:30:00 +1400 +1400"},
      {"Europe/Berlin", "2022-05-17 10:30:00-12", "2022-05-17 10:30:00 -1200 -1200"},
      {"Europe/Berlin", "1850-01-01 00:00:00+00:53:28", "1850-01-01 00:00:00 +0053 LMT"},
      {"Europe/Berlin", "1970-01-01 00:00:00+00", "1970-01-01 00:00:00 +0000 +0000"},
      {"Europe/Berlin", "1969-12-31 23:59:59.5-01", "1969-12-31 23:59:59.5 -0100 -0100"},
      {"Europe/Berlin", "2038-01-19 03:14:08+00", "2038-01-19 03:14:08 +0000 +0000"},
      {"Europe/Berlin", "2060-07-01 12:00:00+02", "2060-07-01 12:00:00 +0200 CEST"},
      {"Europe/Berlin", "2060-07-01 12:00:00-04", "2060-07-01 12:00:00 -0400 -0400"},
      {"Europe/Berlin", "2022-13-01 00:00:00+00", "2022-13-01 00:00:00 +0000 +0000"},
      {"Europe/Berlin", "2022-02-30 10:00:00+01", "2022-02-30 10:00:00 +0100 +0100"},
      {"Europe/Berlin", "2022-05-17 24:00:00+00", "2022-05-17 24:00:00 +0000 +0000"},
      {"Europe/Berlin", "2022-05-17 10:30:00", ""},
      {"Europe/Berlin", "2022-05-17 10:30:00+2", ""},
      {"Europe/Berlin", "2022-05-1a 10:30:00+02", ""},
      {"Europe/Berlin", "2022/05/17 10:30:00+02", ""},
      {"Europe/Berlin", "2022-05-17 10:30:00+02:00", "2022-05-17 10:30:00 +0200 CEST"},
      {"Europe/Berlin", "2022-05-17 10:30:00+0200", ""},
      {"Europe/Berlin", "2022-05-17 10:30:00.+02", ""},
      {"Europe/Berlin", " 2022-05-17 10:30:00+02", ""},
      {"Europe/Berlin", "2022-05-17 10:30:00+02 ", ""},
      {"America/New_York", "2022-03-13 01:59:59-05", "2022-03-13 01:59:59 -0500 EST"},
      {"America/New_York", "2022-03-13 03:00:00-04", "2022-03-13 03:00:00 -0400 EDT"},
      {"America/New_York", "2022-11-06 01:30:00-04", "2022-11-06 01:30:00 -0400 EDT"},
      {"America/New_York", "2022-11-06 01:30:00-05", "2022-11-06 01:30:00 -0500 EST"},
      {"America/New_York", "2060-07-01 12:00:00+02", "2060-07-01 12:00:00 +0200 +0200"},
      {"America/New_York", "2060-07-01 12:00:00-04", "2060-07-01 12:00:00 -0400 EDT"},
      {"Australia/Lord_Howe", "2022-04-03 01:59:59+11", "2022-04-03 01:59:59 +1100 +11"},
      {"Australia/Lord_Howe", "2022-04-03 01:30:00+10:30", "2022-04-03 01:30:00 +1030 +1030"},
      {"Australia/Lord_Howe", "2022-10-02 02:30:00+11", "2022-10-02 02:30:00 +1100 +11"},
      {"Asia/Kolkata", "2022-05-17 10:30:00+05:30", "2022-05-17 10:30:00 +0530 IST"},
      {"America/St_Johns", "2022-05-17 10:30:00-02:30", "2022-05-17 10:30:00 -0230 NDT"},
      {"America/St_Johns", "2022-05-17 10:30:00-03:30", "2022-05-17 10:30:00 -0330 -0330"},
      {"Pacific/Chatham", "2022-05-17 10:30:00+13:45", "2022-05-17 10:30:00 +1345 +1345"},
      {"Pacific/Chatham", "2022-05-17 10:30:00+12:45", "2022-05-17 10:30:00 +1245 +1245"},
  };
  for (const auto& c : cases) {
    const auto zone = FindZone(c.zone);
    ASSERT_NE(zone, nullptr) << c.zone;
    std::string out = "x";
    ZoneMemo memo(zone.get());
    EXPECT_EQ(AppendTimestampTz(out, c.in, memo), *c.out != '\0') << c.zone << " " << c.in;
    EXPECT_EQ(out, std::string("x") + c.out) << c.zone << " " << c.in;
  }
}

}  // namespace
