// Streamed reads: the rows, errors and log lines of GetAssociativeArray,
// handed over in batches; stopping and cancelling.
#include <chrono>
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
using Lines = std::vector<std::string>;

using Collect = testsupport::CollectRows;

class KorvoStreamRead : public ::testing::Test {
 protected:
  void SetUp() override {
    pg_.Exec(
        "CREATE TABLE v (id serial, b bool, y bytea, f4 real, f8 float8, d date, t time,"
        " ts timestamp, tz timestamptz, ttz timetz, n numeric, i int, s text, j jsonb);"
        "INSERT INTO v (b, y, f4, f8, d, t, ts, tz, ttz, n, i, s, j) VALUES"
        " (true, '\\x00ff41', 1.5, 1e-7, '2022-05-17', '08:30:00', '2022-05-17 08:30:00.25',"
        "  '2022-05-17 10:30:00+02', '08:30:00+02', 12.50, -7, 'a<b> & \"q\" é \u2028', '{\"k\": "
        "[1]}'),"
        " (false, '', 'NaN', 123456789, 'infinity', '00:00:00', '-infinity', 'infinity',"
        "  '00:00:00+00', 'NaN', 0, '', 'null'),"
        " (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
        "CREATE TABLE many (id int, label text);"
        "INSERT INTO many SELECT g, repeat('x', g % 300) FROM generate_series(1, 3000) g;"
        "CREATE TABLE empty (id int)");
  }
  testsupport::PgDatabase pg_;
  korvo::Db db_ = korvo::Open("postgres", pg_.params());
};

TEST_F(KorvoStreamRead, SameRowsAsTheBufferedRead) {
  struct Case {
    const char* table;
    std::vector<std::string> columns;
    std::string restriction;
    std::vector<std::string> sortkeys;
    std::string dir;
  };
  const Case cases[] = {
      {"v", {"*"}, "", {"id"}, ""}, {"v", {"s", "s", "upper(s) AS s", "id"}, "id = 1", {}, ""},
      {"v", {""}, "", {}, ""},      {"many", {"*"}, "", {"id"}, "desc"},
      {"empty", {"*"}, "", {}, ""},
  };
  for (const Case& c : cases) {
    korvo::TableInfo t = db_.Table(c.table);
    auto [want, want_err] = t.GetAssociativeArray(c.columns, c.restriction, c.sortkeys, c.dir);
    ASSERT_FALSE(want_err) << want_err.text();
    Collect got;
    korvo::Error err = t.StreamAssociativeArray(c.columns, c.restriction, c.sortkeys, c.dir, got);
    ASSERT_FALSE(err) << c.table << ": " << err.text();
    if (!want) {
      EXPECT_EQ(got.batches, 0u) << c.table;
      continue;
    }
    EXPECT_EQ(got.rows, *want) << c.table;
  }
}

TEST_F(KorvoStreamRead, ManyRowsComeInBoundedBatches) {
  Collect got;
  ASSERT_FALSE(db_.Table("many").StreamAssociativeArray({"*"}, "", {"id"}, "", got));
  ASSERT_EQ(got.rows.size(), 3000u);
  // At least four batches for 3000 rows means an average of 750 rows or fewer.
  EXPECT_GT(got.batches, 3u);
  EXPECT_EQ(got.rows.back().GetString("id"), "3000");
}

TEST_F(KorvoStreamRead, FailuresGiveTheErrorsAndLinesOfTheBufferedRead) {
  struct Case {
    const char* table;
    std::string column;
    std::string statement;
  };
  // The first statement fails before there is any row. In the second the divisor reaches 0 at id
  // 2500, so the sink already holds rows when the error comes.
  const Case cases[] = {
      {"nosuch", "*", "select * from nosuch "},
      // Fails at row 2500, past the first run of the read.
      {"many", "1/(2500-id) AS x", "select 1/(2500-id) AS x from many "},
  };
  for (const Case& c : cases) {
    korvo::TableInfo t = db_.Table(c.table);
    korvo::Error want;
    {
      // The inner scope ends this capture before the next one starts, which keeps the buffered
      // read's lines out of the comparison below.
      StderrCapture capture;
      want = t.GetAssociativeArray({c.column}, "", {}, "").error;
    }
    ASSERT_TRUE(want) << c.table;
    StderrCapture capture;
    Collect got;
    korvo::Error err = t.StreamAssociativeArray({c.column}, "", {}, "", got);
    EXPECT_EQ(err.text(), want.text()) << c.table;
    EXPECT_EQ(err.sqlstate(), want.sqlstate()) << c.table;
    EXPECT_EQ(capture.Lines(), (Lines{want.text(), c.statement})) << c.table;
    // The handle reads on afterwards.
    Collect after;
    EXPECT_FALSE(db_.Table("v").StreamAssociativeArray({"id"}, "", {}, "", after));
    EXPECT_EQ(after.rows.size(), 3u);
  }
}

TEST_F(KorvoStreamRead, ASinkThatStopsEndsTheReadWithItsErrorUnlogged) {
  StderrCapture capture;
  Collect got;
  got.stop_after = 1;
  korvo::Error err =
      db_.Table("many").StreamAssociativeArray({"*"}, "pg_sleep(0.001) IS NOT NULL", {}, "", got);
  EXPECT_EQ(err.text(), "enough");
  EXPECT_EQ(got.batches, 1u);
  EXPECT_TRUE(capture.Lines().empty());
  // No backend goes on with the abandoned statement.
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    return pg_.Scalar(
               "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
               " AND pid <> pg_backend_pid() AND query LIKE '%pg_sleep(0.001)%'") == "0";
  }));
  Collect after;
  EXPECT_FALSE(db_.Table("v").StreamAssociativeArray({"id"}, "", {}, "", after));
}

TEST_F(KorvoStreamRead, CancelFromAnotherThreadStopsTheStatementAndTheHandle) {
  auto cancel = db_.CancelHandle();
  std::thread canceller([&] {
    // Cancel once the statement runs on the server.
    (void)testsupport::WaitUntil([&] {
      return pg_.Scalar(
                 "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                 " AND state = 'active' AND query LIKE '%pg_sleep(60)%'"
                 " AND pid <> pg_backend_pid()") != "0";
    });
    cancel->Cancel();
  });
  StderrCapture capture;
  Collect got;
  korvo::Error err = db_.Table("v").StreamAssociativeArray({"pg_sleep(60)"}, "", {}, "", got);
  canceller.join();
  EXPECT_EQ(err.sqlstate(), "57014") << err.text();
  EXPECT_TRUE(cancel->Cancelled());
  // Every later statement fails at once.
  auto [rows, later] = db_.Table("v").GetAssociativeArray({"id"}, "", {}, "");
  EXPECT_EQ(later.sqlstate(), "57014");
}

}  // namespace
