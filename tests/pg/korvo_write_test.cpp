// Single-row writes: statements, value formatting, ids and log lines.
#include <cmath>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "korvo/pg.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/pg_database.h"

namespace {

using korvo::AssRow;
using korvo::Value;
using korvotest::StderrCapture;
using Lines = std::vector<std::string>;

class KorvoWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    pg_.Exec(
        "CREATE TABLE t (id serial PRIMARY KEY, label varchar(20), qty integer,"
        " note text, flag boolean, at timestamp, d date, price numeric,"
        " code char(2));"
        "CREATE TABLE noid (label text);");
  }
  std::string Cell(const std::string& column, int64_t id) {
    return pg_.Scalar("SELECT " + column + "::text FROM t WHERE id = " + std::to_string(id));
  }
  testsupport::PgDatabase pg_;
  korvo::Db db_ = korvo::Open("postgres", pg_.params());
  korvo::TableInfo t_ = db_.Table("t");
};

TEST_F(KorvoWrite, InsertFormatsEachValueByItsColumn) {
  struct Case {
    std::string column;
    Value value;
    std::string stored;
  };
  const Case cases[] = {
      {"label", Value("O'Brien"), "O'Brien"},
      {"label", Value(R"(back\slash)"), R"(back\slash)"},
      {"label", Value(""), ""},
      {"label", Value(nullptr), "<NULL>"},
      {"qty", Value(nullptr), "<NULL>"},
      {"flag", Value(nullptr), "<NULL>"},
      {"d", Value(nullptr), "<NULL>"},
      {"label", Value(int64_t{1234567}), "1234567"},
      {"label", Value(1000000.0), "1e+06"},
      {"code", Value(""), ""},
      {"note", Value(""), "<NULL>"},
      {"note", Value("it's"), "it's"},
      {"note", Value("12"), "12"},
      {"d", Value(""), "<NULL>"},
      {"d", Value("2022-05-17"), "2022-05-17"},
      {"qty", Value(int64_t{5}), "5"},
      {"qty", Value(int64_t{1234567}), "1234567"},
      {"qty", Value(1234567.0), "1234567"},
      {"qty", Value("12"), "12"},
      {"qty", Value(""), "<NULL>"},
      {"price", Value(2.5), "2.5"},
      {"price", Value(int64_t{9007199254740993}), "9007199254740993"},
      {"flag", Value(true), "true"},
      {"flag", Value(false), "false"},
      {"at", Value("2022-05-17 08:30:00"), "2022-05-17 08:30:00"},
  };
  for (const Case& c : cases) {
    auto [id, err] = t_.Insert({{c.column, c.value}});
    ASSERT_FALSE(err) << c.column << " " << boost::json::serialize(c.value) << ": " << err.text();
    EXPECT_GT(id, 0);
    EXPECT_EQ(Cell(c.column, id), c.stored) << c.column << " " << boost::json::serialize(c.value);
  }
}

TEST_F(KorvoWrite, InsertReturnsTheNewIdAndWritesAGivenOne) {
  auto [first, err] = t_.Insert({{"label", "A"}, {"qty", 5}});
  ASSERT_FALSE(err) << err.text();
  auto [second, err2] = t_.Insert({{"label", "B"}});
  ASSERT_FALSE(err2) << err2.text();
  // Both ids come from the serial sequence and nothing else draws from it in between, so they are
  // neighbours.
  EXPECT_EQ(second, first + 1);
  auto [given, err3] = t_.Insert({{"id", 40}, {"label", "C"}});
  ASSERT_FALSE(err3) << err3.text();
  EXPECT_EQ(given, 40);
  EXPECT_EQ(Cell("label", 40), "C");
}

TEST_F(KorvoWrite, RejectedWritesLogStatementThenError) {
  pg_.Exec("INSERT INTO t (id, label) VALUES (7, 'x')");
  struct Case {
    std::function<korvo::Error()> run;
    std::string statement;
  };
  const Case cases[] = {
      {[&] {
         return t_.Insert({{"label", "A"}, {"bogus", 1}}).error;
       },
       "INSERT INTO t(bogus,label) VALUES (1,'A') RETURNING id"},
      {[&] {
         return t_.Insert({{"qty", "x"}}).error;
       },
       "INSERT INTO t(qty) VALUES ('x') RETURNING id"},
      {[&] {
         return db_.Table("noid").Insert({{"label", "A"}}).error;
       },
       "INSERT INTO noid(label) VALUES ('A') RETURNING id"},
      {[&] {
         return t_.Update({{"id", 7}, {"label", "B"}, {"bogus", 1}});
       },
       "UPDATE t SET  bogus = 1, label = 'B' WHERE id = 7"},
      {[&] {
         return t_.Update({{"label", "B"}});
       },
       "UPDATE t SET  label = 'B' WHERE id = ''"},
      {[&] {
         return db_.Table("nosuch").Delete({{"id", 7}});
       },
       "DELETE FROM nosuch WHERE id = 7"},
      {[&] {
         return t_.Delete({{"label", "x"}});
       },
       "DELETE FROM t WHERE id = ''"},
  };
  for (const Case& c : cases) {
    StderrCapture capture;
    korvo::Error err = c.run();
    EXPECT_TRUE(err) << c.statement;
    EXPECT_EQ(capture.Lines(), (Lines{c.statement, err.text()}));
  }
  EXPECT_EQ(Cell("label", 7), "x");
}

// No INSERT is logged: the one statement among the four lines is the query for the table's
// columns, and the other three repeat the returned error.
TEST_F(KorvoWrite, InsertIntoMissingTableStopsAtTheDescription) {
  StderrCapture capture;
  auto [id, err] = db_.Table("nosuch").Insert({{"label", "A"}});
  EXPECT_EQ(id, -1);
  EXPECT_TRUE(err);
  Lines lines = capture.Lines();
  // Must stop the test on a mismatch, since the lines are indexed below.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], err.text());
  EXPECT_NE(lines[1].find("INFORMATION_SCHEMA.COLUMNS"), std::string::npos);
  EXPECT_EQ(lines[2], err.text());
  EXPECT_EQ(lines[3], err.text());
}

// Callers tell a unique violation (an account that exists) from other
// failures by the server's SQLSTATE, which errors carry unchanged.
TEST_F(KorvoWrite, ErrorsCarryTheServerSqlstate) {
  pg_.Exec("CREATE UNIQUE INDEX t_label ON t (label)");
  ASSERT_FALSE(t_.Insert({{"label", "A"}}).error);
  StderrCapture capture;
  EXPECT_EQ(t_.Insert({{"label", "A"}}).error.sqlstate(), "23505");
  EXPECT_EQ(t_.UpdateOrInsert({{"label", "A"}}).error.sqlstate(), "23505");
  EXPECT_EQ(db_.QueryAssociativeArray("SELECT * FROM nosuch").error.sqlstate(), "42P01");
  EXPECT_EQ(t_.GetAssociativeArray({"*"}, "1=", {}, "").error.sqlstate(), "42601");
  EXPECT_EQ(t_.Insert({}).error.sqlstate(), "");
}

TEST_F(KorvoWrite, NothingToWrite) {
  {
    StderrCapture capture;
    auto [id, err] = t_.Insert({});
    EXPECT_EQ(id, -1);
    EXPECT_TRUE(err);
    EXPECT_EQ(capture.Lines(), Lines{err.text()});
  }
  {
    StderrCapture capture;
    // The id selects the row and is not itself a column to set, so nothing remains to update. The
    // single log line shows that no statement was logged.
    korvo::Error err = t_.Update({{"id", 1}});
    EXPECT_TRUE(err);
    EXPECT_EQ(capture.Lines(), Lines{err.text()});
  }
  EXPECT_EQ(pg_.Scalar("SELECT count(*) FROM t"), "0");
}

TEST_F(KorvoWrite, UpdateAndDelete) {
  pg_.Exec("INSERT INTO t (id, label, qty) VALUES (7, 'x', 1), (8, 'y', 2)");
  EXPECT_FALSE(t_.Update({{"id", 7}, {"label", "B"}, {"qty", 3}}));
  EXPECT_EQ(Cell("label", 7), "B");
  EXPECT_EQ(Cell("qty", 7), "3");
  EXPECT_EQ(Cell("label", 8), "y");
  // An id given as text reaches the integer column too.
  EXPECT_FALSE(t_.Update({{"id", "8"}, {"label", ""}}));
  EXPECT_EQ(Cell("label", 8), "");
  // Ids that match no row are no error.
  EXPECT_FALSE(t_.Update({{"id", 99}, {"label", "B"}}));
  EXPECT_FALSE(t_.Delete({{"id", 99}}));
  // Only the id picks the row: 7 is labelled B by now, not "ignored", and is deleted all the same.
  EXPECT_FALSE(t_.Delete({{"id", 7}, {"label", "ignored"}}));
  EXPECT_EQ(pg_.Scalar("SELECT string_agg(id::text, ',') FROM t"), "8");
}

TEST_F(KorvoWrite, UpdateOrInsertIds) {
  pg_.Exec("INSERT INTO t (id, label) VALUES (12, 'a'), (1234567, 'b')");
  struct Case {
    Value id;
    int64_t returned;
  };
  const Case updates[] = {
      {Value(int64_t{12}), 12},
      {Value("12"), 12},
      {Value(int64_t{1234567}), 1234567},
  };
  for (const Case& c : updates) {
    auto [id, err] = t_.UpdateOrInsert({{"id", c.id}, {"label", "u"}});
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(id, c.returned);
    EXPECT_EQ(Cell("label", c.returned), "u");
    // Clears the "u" so that the next case, which may use the same row, proves its own update. It
    // also leaves the count further down starting from none.
    pg_.Exec("UPDATE t SET label = 'reset'");
  }
  // Numbers that are no integers read as 0 and update nothing.
  auto [zero, err0] = t_.UpdateOrInsert({{"id", 1.5}, {"label", "u"}});
  EXPECT_FALSE(err0) << err0.text();
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(pg_.Scalar("SELECT count(*) FROM t WHERE label = 'u'"), "0");

  // Here -1 is a real id and its row is created. A failed Insert returns -1 as well, so the error,
  // not the id, tells the two apart.
  auto [minus, err1] = t_.UpdateOrInsert({{"id", -1}, {"label", "m"}});
  EXPECT_FALSE(err1) << err1.text();
  EXPECT_EQ(minus, -1);
  EXPECT_EQ(Cell("label", -1), "m");

  auto [fresh, err2] = t_.UpdateOrInsert({{"label", "new"}});
  EXPECT_FALSE(err2) << err2.text();
  EXPECT_GT(fresh, 0);
  EXPECT_EQ(Cell("label", fresh), "new");
}

TEST_F(KorvoWrite, BigIntegerIdReachesItsRow) {
  pg_.Exec(
      "CREATE TABLE big (id bigint PRIMARY KEY, label varchar(10));"
      "INSERT INTO big VALUES (9007199254740992, 'a'), (9007199254740993, 'b')");
  korvo::TableInfo big = db_.Table("big");
  AssRow record{{"id", boost::json::parse("9007199254740993")}, {"label", "x"}};
  auto [id, err] = big.UpdateOrInsert(record);
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(id, 9007199254740993);
  EXPECT_EQ(pg_.Scalar("SELECT string_agg(label, ',' ORDER BY id) FROM big"), "a,x");
  EXPECT_FALSE(big.Delete(record));
  EXPECT_EQ(pg_.Scalar("SELECT count(*) FROM big"), "1");
}

}  // namespace
