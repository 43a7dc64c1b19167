// Filtered reads through GetAssociativeArray.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvo/pg.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/pg_database.h"

namespace {

using korvotest::StderrCapture;
using Lines = std::vector<std::string>;
using Strings = std::vector<std::string>;

// Takes one column as text, in row order. An absent list gives an empty vector, so a comparison
// with expected values fails plainly instead of dereferencing nothing.
Strings Column(const korvo::OptionalRows& rows, const std::string& name) {
  Strings out;
  if (rows) {
    for (const korvo::AssRow& row : *rows) out.push_back(row.GetString(name));
  }
  return out;
}

class KorvoRead : public ::testing::Test {
 protected:
  void SetUp() override {
    pg_.Exec(
        "CREATE SEQUENCE s; CREATE TABLE t (id int, label text);"
        "CREATE TABLE empty (id int);"
        "INSERT INTO t VALUES (1, 'b'), (2, 'a'), (3, 'c'), (6, 'a')");
  }
  testsupport::PgDatabase pg_;
  korvo::Db db_ = korvo::Open("postgres", pg_.params());
};

TEST_F(KorvoRead, RestrictionOrderAndColumns) {
  korvo::TableInfo t = db_.Table("t");
  auto [rows, err] = t.GetAssociativeArray({"id", "label"}, "id>1", {"label", "id"}, "desc");
  ASSERT_FALSE(err) << err.text();
  // The direction applies to the last sort key only.
  EXPECT_EQ(Column(rows, "id"), (Strings{"6", "2", "3"}));
  EXPECT_EQ(rows->front().size(), 2u);

  auto [all, err2] = t.GetAssociativeArray({"*"}, "", {"id"}, "asc");
  ASSERT_FALSE(err2) << err2.text();
  EXPECT_EQ(Column(all, "label"), (Strings{"b", "a", "c", "a"}));

  auto [expr, err3] = t.GetAssociativeArray({"upper(label) AS L"}, "id = 3", {""}, "");
  ASSERT_FALSE(err3) << err3.text();
  EXPECT_EQ(Column(expr, "l"), (Strings{"C"}));
}

TEST_F(KorvoRead, NoRowsIsAbsent) {
  auto [rows, err] = db_.Table("empty").GetAssociativeArray({"*"}, "", {}, "");
  EXPECT_FALSE(err) << err.text();
  // No rows means an absent list, not an empty one, whether the table is empty or the filter
  // excludes everything.
  EXPECT_FALSE(rows);
  auto [none, err2] = db_.Table("t").GetAssociativeArray({"*"}, "id > 100", {}, "");
  EXPECT_FALSE(err2) << err2.text();
  EXPECT_FALSE(none);
}

TEST_F(KorvoRead, RejectedStatementLogsErrorThenStatement) {
  StderrCapture capture;
  // A direction without a sort key is still appended, which gives a syntax error.
  auto [rows, err] = db_.Table("t").GetAssociativeArray({"*"}, "", {}, "desc");
  EXPECT_TRUE(err);
  EXPECT_FALSE(rows);
  EXPECT_EQ(capture.Lines(), (Lines{err.text(), "select * from t desc"}));
}

TEST_F(KorvoRead, RestrictionCannotWrite) {
  korvo::TableInfo t = db_.Table("t");
  // Sequence changes survive a rollback, so undoing the read afterwards would not be enough: the
  // server has to refuse each of these.
  const char* restrictions[] = {
      "id = nextval('s')",
      "setval('s', 100) > 0",
      "id IN (SELECT 1 FROM (SELECT nextval('s')) x)",
  };
  for (const char* restriction : restrictions) {
    StderrCapture capture;
    auto [rows, err] = t.GetAssociativeArray({"*"}, restriction, {}, "");
    EXPECT_TRUE(err) << restriction;
    EXPECT_FALSE(rows);
    EXPECT_EQ(capture.Lines(),
              (Lines{err.text(), std::string("select * from t where ") + restriction + " "}));
    // The handle is usable afterwards, outside any transaction.
    auto [after, err2] = t.GetAssociativeArray({"id"}, "id = 1", {}, "");
    ASSERT_FALSE(err2) << err2.text();
    EXPECT_EQ(Column(after, "id"), (Strings{"1"}));
  }
  // is_called turns true with the first nextval, and with setval as called here, so "f" proves
  // that none of the three took effect.
  EXPECT_EQ(pg_.Scalar("SELECT is_called FROM s"), "f");
  // Writes through the same handle work and stay written.
  auto [id, err] = db_.Table("t").Insert({{"id", 9}, {"label", "z"}});
  EXPECT_FALSE(err) << err.text();
  auto [count, err3] = db_.QueryAssociativeArray("SELECT count(*) AS n FROM t");
  ASSERT_FALSE(err3);
  EXPECT_EQ(count->front().GetString("n"), "5");
  // Four seed rows and the new one. Asking through pg_ as well shows that the insert was
  // committed, not merely visible to its own connection.
  EXPECT_EQ(pg_.Scalar("SELECT count(*) FROM t"), "5");
}

TEST_F(KorvoRead, SessionSettingsMadeByARestrictionDoNotOutliveTheRead) {
  korvo::TableInfo t = db_.Table("t");
  auto [rows, err] = t.GetAssociativeArray(
      {"id"}, "set_config('application_name', 'changed', false) <> ''", {}, "");
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(rows->size(), 4u);
  auto [after, err2] =
      db_.QueryAssociativeArray("SELECT current_setting('application_name') AS name");
  ASSERT_FALSE(err2) << err2.text();
  EXPECT_EQ(after->front().GetString("name"), "");
}

}  // namespace
