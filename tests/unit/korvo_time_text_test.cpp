#include <string>

#include <gtest/gtest.h>

#include "korvo/text/time_text_internal.h"

namespace {

using namespace korvo::internal;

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
  setenv("TZ", "UTC", 1);
  std::string out;
  EXPECT_TRUE(korvo::internal::AppendTimeTz(out, "08:30:00+00"));
  EXPECT_EQ(out, "0000-01-01 08:30:00 +0000 UTC");
  out.clear();
  EXPECT_TRUE(korvo::internal::AppendTimeTz(out, "08:30:00.5+02"));
  EXPECT_EQ(out, "0000-01-01 08:30:00.5 +0200 +0200");
}

}  // namespace
