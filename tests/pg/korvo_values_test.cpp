// How result values of each column type read as text.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "korvo/pg.h"
#include "tests/support/pg_database.h"

namespace {

// The expression goes into a SELECT as SQL source, so it brings its own quotes and cast; the type
// it ends up with decides how the value reads.
struct Case {
  std::string expression;
  std::string text;
};

// EXPECT_FALSE does not leave the function, so the row check must come before front(). The
// placeholder it returns then fails the caller's comparison as well.
std::string ReadOne(korvo::Db& db, const std::string& expression) {
  auto [rows, err] = db.QueryAssociativeArray("SELECT " + expression + " AS v");
  EXPECT_FALSE(err) << expression << ": " << err.text();
  if (!rows || rows->size() != 1) return "(no row)";
  return rows->front().GetString("v");
}

TEST(KorvoValues, TextOfEachType) {
  setenv("TZ", "UTC", 1);  // names timetz values; read once per process
  testsupport::PgDatabase pg;
  korvo::Db db = korvo::Open("postgres", pg.params());
  const Case cases[] = {
      {"NULL::integer", "<nil>"},
      {"NULL::text", "<nil>"},
      {"'abc'::text", "abc"},
      {"'Grüße'::varchar(10)", "Grüße"},
      {"'x'::\"char\"", "x"},
      {"42::smallint", "42"},
      {"-42::integer", "-42"},
      {"1000000::integer", "1000000"},
      {"9007199254740993::bigint", "9007199254740993"},
      {"1.5::real", "1.5"},
      {"0.1::real", "0.1"},
      {"1000000::double precision", "1e+06"},
      {"1234567::float8", "1.234567e+06"},
      {"0.00001::float8", "1e-05"},
      {"'NaN'::float8", "NaN"},
      {"'Infinity'::float8", "+Inf"},
      {"'-Infinity'::float4", "-Inf"},
      {"true", "true"},
      {"false", "false"},
      {"12.5::numeric", "12.5"},
      {"12.5::numeric::varchar", "12.5"},
      {"'ab'::char(3)", "ab "},
      {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {"'{\"a\": 1}'::json", "{\"a\": 1}"},
      {"'{\"a\":1}'::jsonb", "{\"a\": 1}"},
      {"interval '1 day 2 hours'", "1 day 02:00:00"},
      {"ARRAY[1,2]", "{1,2}"},
      {"'10.0.0.1'::inet", "10.0.0.1"},
      {"point(1,2)", "(1,2)"},
      {"'n'::name", "n"},
      {"date '2022-05-17'", "2022-05-17 00:00:00 +0000 +0000"},
      {"timestamp '2022-05-17 08:30:00.25'", "2022-05-17 08:30:00.25 +0000 +0000"},
      {"timestamp '2022-05-17 08:30:00'", "2022-05-17 08:30:00 +0000 +0000"},
      {"timestamp 'infinity'", "infinity"},
      {"'-infinity'::timestamptz", "-infinity"},
      {"time '08:30:00'", "0000-01-01 08:30:00 +0000 UTC"},
      {"time '08:30:00.125'", "0000-01-01 08:30:00.125 +0000 UTC"},
      {"timetz '08:30:00+02'", "0000-01-01 08:30:00 +0200 +0200"},
      {"timetz '08:30:00+00'", "0000-01-01 08:30:00 +0000 UTC"},
      {"'\\x01ff'::bytea", "[1 255]"},
      {"''::bytea", "[]"},
      {"convert_to('12.5', 'UTF8')", "[49 50 46 53]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadOne(db, c.expression), c.text) << c.expression;
}

TEST(KorvoValues, TimestampTzNamedAfterSessionZone) {
  testsupport::PgDatabase pg;
  korvo::Db db = korvo::Open("postgres", pg.params());
  const char* instant = "'2022-05-17 08:30:00+00'::timestamptz";
  ASSERT_FALSE(db.QueryAssociativeArray("SET TimeZone = 'Europe/Berlin'").error);
  EXPECT_EQ(ReadOne(db, instant), "2022-05-17 10:30:00 +0200 CEST");
  EXPECT_EQ(ReadOne(db, "'2022-01-17 08:30:00.5+00'::timestamptz"),
            "2022-01-17 09:30:00.5 +0100 CET");
  ASSERT_FALSE(db.QueryAssociativeArray("SET TimeZone = 'UTC'").error);
  EXPECT_EQ(ReadOne(db, instant), "2022-05-17 08:30:00 +0000 UTC");
  // A zone the local database does not know by that name stays unnamed.
  ASSERT_FALSE(db.QueryAssociativeArray("SET TIME ZONE INTERVAL '+05:30' HOUR TO MINUTE").error);
  EXPECT_EQ(ReadOne(db, instant), "2022-05-17 14:00:00 +0530 +0530");
}

TEST(KorvoValues, IsoDatesWhateverTheServerStyle) {
  testsupport::PgDatabase pg;
  korvo::Db db = korvo::Open("postgres",
                             pg.params() + " options='-c DateStyle=German -c bytea_output=escape'");
  EXPECT_EQ(ReadOne(db, "date '2022-05-17'"), "2022-05-17 00:00:00 +0000 +0000");
  EXPECT_EQ(ReadOne(db, "current_setting('DateStyle')"), "ISO, DMY");
  EXPECT_EQ(ReadOne(db, "'\\x01ff5c'::bytea"), "[1 255 92]");
}

TEST(KorvoValues, ClientEncodingIsUtf8) {
  testsupport::PgDatabase pg;
  korvo::Db db = korvo::Open("postgres", pg.params() + " client_encoding=LATIN1");
  EXPECT_EQ(ReadOne(db, "current_setting('client_encoding')"), "UTF8");
  EXPECT_EQ(ReadOne(db, "'Grüße'::text"), "Grüße");
}

}  // namespace
