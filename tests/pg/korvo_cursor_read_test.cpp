// Streamed reads of more rows than a first run holds, which go on through a
// cursor fetched in batches: the same rows, totals, errors and log lines as
// the buffered read, at each side of the first run's bound; the statement
// time limit over the whole read; and what the server shows as running.
#include <cstdint>
#include <functional>
#include <utility>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvo/pg.h"
#include "tests/support/collect_rows.h"
#include "tests/support/pg_database.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/wait.h"

namespace {

using korvotest::StderrCapture;

using Collect = testsupport::CollectRows;

class KorvoCursorRead : public ::testing::Test {
 protected:
  void SetUp() override {
    pg_.Exec(
        "CREATE TABLE wide (id int, label text, at timestamptz, f float8, b bool, n numeric);"
        "INSERT INTO wide SELECT g, CASE WHEN g % 7 = 0 THEN NULL ELSE 'l*/' || g || '/*' END,"
        " timestamptz '2026-03-29 00:30:00+00' + g * interval '17 minutes', g / 3.0,"
        " g % 2 = 0, g * 1.5 FROM generate_series(1, 5000) g;"
        "CREATE TABLE edge (id int);"
        "INSERT INTO edge SELECT g FROM generate_series(1, 1001) g");
    // Timestamps in a zone with summer time, for this database alone.
    pg_.AdminExec("ALTER DATABASE " + pg_.name() + " SET timezone = 'Europe/Berlin'");
  }

  testsupport::PgDatabase pg_;
  korvo::Db db_ = korvo::Open("postgres", pg_.params());
};

TEST_F(KorvoCursorRead, SameRowsAsTheBufferedReadOnEitherSideOfTheFirstRun) {
  struct Case {
    const char* table;
    std::string restriction;
    std::vector<std::string> sortkeys;
    std::string dir;
    korvo::ReadPage page;
  };
  const Case cases[] = {
      {"wide", "", {"id"}, "", {}},
      {"wide", "", {"id"}, "desc", {std::nullopt, 3, true}},
      // Text that would end a comment, and a comment ending the restriction.
      {"wide", "label IS NULL OR label <> 'l*/3/*' -- the rest", {}, "", {}},
      {"wide", "id > 1500", {"id"}, "", {2000, 10, true}},
      // Longer than what FETCH shows of it, with a character across the cut.
      {"wide",
       "label <> 'x" +
           [] {
             std::string s;
             for (int i = 0; i < 700; ++i) s += "\u00e9";
             return s;
           }() +
           "'",
       {"id"},
       "",
       {}},
      // A restriction may carry a LIMIT of its own.
      {"wide", "true limit 1500", {}, "", {}},
      {"edge", "", {"id"}, "", {}},
      {"edge", "id <= 1000", {"id"}, "", {}},
      {"edge", "", {"id"}, "", {1000, std::nullopt, true}},
      {"edge", "id > 5000", {}, "", {std::nullopt, std::nullopt, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " where " + c.restriction);
    korvo::TableInfo t = db_.Table(c.table);
    auto [all, err] = t.GetAssociativeArray({"*"}, c.restriction, c.sortkeys, c.dir);
    ASSERT_FALSE(err) << err.text();
    korvo::Rows want = all ? *all : korvo::Rows();
    const size_t size = want.size();
    const size_t from = std::min<size_t>(c.page.offset.value_or(0), size);
    const size_t to = c.page.limit ? std::min<size_t>(from + *c.page.limit, size) : size;
    want = korvo::Rows(want.begin() + static_cast<std::ptrdiff_t>(from),
                       want.begin() + static_cast<std::ptrdiff_t>(to));
    Collect got;
    ASSERT_FALSE(t.StreamAssociativeArray({"*"}, c.restriction, c.sortkeys, c.dir, c.page, got));
    EXPECT_EQ(got.rows, want);
    EXPECT_EQ(got.no_rows, want.empty());
    if (c.page.count) {
      EXPECT_EQ(got.total, std::optional<uint64_t>(size));
    } else {
      EXPECT_FALSE(got.total.has_value());
    }
  }
}

// A read of these types goes on in binary where the session's settings let
// it give the same cells as the text: their edges, in the sessions that
// allow it and in those that do not.
TEST_F(KorvoCursorRead, ValuesReadInBinaryAreTheSameAsInText) {
  pg_.Exec(
      "CREATE TABLE kinds (id int, s smallint, b bigint, t text, v varchar(20), ok bool, d date,"
      " ts timestamp, tz timestamptz);"
      "INSERT INTO kinds VALUES"
      " (1, -32768, -9223372036854775808, '', 'é€', true, '4714-11-24 BC',"
      "  '4714-11-24 00:00:00 BC', '4714-11-24 00:00:00+00 BC'),"
      " (2, 32767, 9223372036854775807, E'a\\tb\\n\"', NULL, false, 'infinity', 'infinity',"
      "  'infinity'),"
      " (3, 0, 0, NULL, '', NULL, '-infinity', '-infinity', '-infinity'),"
      " (4, -1, -1, '<nil>', 'x', true, '0001-01-01 BC', '1999-12-31 23:59:59.999999',"
      "  '2000-01-01 00:00:00.000001+00'),"
      " (5, 1, 1, 'y', 'z', false, '0001-01-01', '1969-12-31 23:59:59.5',"
      "  '1969-12-31 23:59:59.5+00'),"
      " (6, 2, 2, 'w', 'w', true, '5874897-12-31', '294276-12-31 23:59:59.999999',"
      "  '294276-12-31 23:59:59.999999+00'),"
      " (7, 3, 3, 'v', 'v', false, '2022-05-17', '0044-03-15 10:00:00.5 BC',"
      "  '2026-03-29 01:30:00.25+00');"
      "INSERT INTO kinds SELECT g, g % 30000 - 15000, g * 1000000007::bigint - 1234567890123,"
      " 'r' || g, CASE WHEN g % 5 = 0 THEN NULL ELSE 'v' || g END, g % 3 = 0,"
      " date '1900-01-01' + g * 17, timestamp '1960-02-29 12:00:00' + g * interval '7777.123 s',"
      " timestamptz '1999-12-31 23:00:00+00' + g * interval '3000.000100 s'"
      " FROM generate_series(8, 2600) g");
  const struct {
    const char* zone;
    const char* date_style;
  } sessions[] = {{"UTC", "ISO, MDY"}, {"Europe/Berlin", "ISO, MDY"}, {"Etc/UTC", "SQL, DMY"}};
  for (const auto& session : sessions) {
    SCOPED_TRACE(std::string(session.zone) + ", " + session.date_style);
    pg_.AdminExec("ALTER DATABASE " + pg_.name() + " SET timezone = '" + session.zone +
                  "'; ALTER DATABASE " + pg_.name() + " SET datestyle = '" + session.date_style +
                  "'");
    korvo::Db db = korvo::Open("postgres", pg_.params());
    korvo::TableInfo t = db.Table("kinds");
    auto [want, err] = t.GetAssociativeArray({"*"}, "", {"id"}, "");
    ASSERT_FALSE(err) << err.text();
    ASSERT_TRUE(want);
    Collect got;
    ASSERT_FALSE(t.StreamAssociativeArray({"*"}, "", {"id"}, "", got));
    ASSERT_EQ(got.rows.size(), want->size());
    for (size_t i = 0; i < want->size(); ++i) {
      ASSERT_EQ(got.rows[i], (*want)[i]) << "row " << i;
    }
  }
}

TEST_F(KorvoCursorRead, FailuresAreThoseOfThePlainStatement) {
  using Lines = std::vector<std::string>;
  const std::string cases[] = {
      "true; select 1",   // refused by the server as it stands
      "nosuch > 0",       // a column that is not there
      "1/(2500-id) > 0",  // fails after the first run, in a later batch
      "id > (select 1 union select 2)",
  };
  for (const std::string& restriction : cases) {
    SCOPED_TRACE(restriction);
    korvo::TableInfo t = db_.Table("wide");
    korvo::Error want;
    {
      StderrCapture capture;
      want = t.GetAssociativeArray({"id"}, restriction, {}, "").error;
    }
    ASSERT_TRUE(want);
    StderrCapture capture;
    Collect got;
    korvo::Error err = t.StreamAssociativeArray({"id"}, restriction, {}, "", got);
    EXPECT_EQ(err.text(), want.text());
    EXPECT_EQ(err.sqlstate(), want.sqlstate());
    EXPECT_EQ(capture.Lines(),
              (Lines{want.text(), "select id from wide where " + restriction + " "}));
    // The handle reads on afterwards.
    Collect after;
    EXPECT_FALSE(t.StreamAssociativeArray({"id"}, "", {}, "", after));
    EXPECT_EQ(after.rows.size(), 5000u);
  }
}

TEST_F(KorvoCursorRead, TheStatementTimeLimitHoldsForTheWholeRead) {
  // Quick for the first run; then each batch of a few wide rows takes far
  // less than the limit, and all of them far more.
  db_.SetStatementTimeout(300);
  StderrCapture capture;
  Collect got;
  korvo::Error err = db_.Table("wide").StreamAssociativeArray(
      {"id", "repeat('x', 6000) AS pad"},
      "CASE WHEN id <= 1001 THEN true ELSE pg_sleep(0.002) IS NOT NULL END", {}, "", got);
  EXPECT_EQ(err.text(), "ERROR:  canceling statement due to statement timeout");
  EXPECT_EQ(err.sqlstate(), "57014");
  EXPECT_LT(got.rows.size(), 5000u);
}

TEST_F(KorvoCursorRead, TheServerShowsTheReadsStatementWhileItsBatchesRun) {
  // Holds its first batch until the server was seen on the read.
  struct Held : Collect {
    std::function<void()> hold;
    korvo::Error Rows(const korvo::RowBatch& batch) override {
      if (hold) std::exchange(hold, nullptr)();
      return Collect::Rows(batch);
    }
  };
  Held got;
  std::string shown;
  got.hold = [&] {
    EXPECT_TRUE(testsupport::WaitUntil([&] {
      shown = pg_.Scalar(
          "SELECT coalesce(max(query), '') FROM pg_stat_activity WHERE datname = "
          "current_database() AND pid <> pg_backend_pid() AND query LIKE 'FETCH %'");
      return !shown.empty();
    }));
  };
  ASSERT_FALSE(
      db_.Table("wide").StreamAssociativeArray({"id", "label"}, "label <> '*/'", {"id"}, "", got));
  EXPECT_EQ(got.rows.size(), 4286u);
  // The statement, its slashes apart, as a comment no text can end.
  EXPECT_NE(shown.find("/* select id,label from wide where label <> '* / ' order by id  */"),
            std::string::npos)
      << shown;
}

}  // namespace
