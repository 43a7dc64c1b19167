// Transactions on a handle: rolled back unless committed, a failure inside
// makes the commit fail, and no statement runs outside the transaction
// unseen.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "korvo/pg.h"
#include "tests/support/pg_database.h"
#include "tests/support/stderr_capture.h"

namespace {

class KorvoTransactionTest : public testing::Test {
 protected:
  KorvoTransactionTest() : db_(korvo::Open("postgres", pg_.params())) {
    pg_.Exec("CREATE TABLE items (id serial PRIMARY KEY, label varchar(20) UNIQUE)");
  }

  std::string Count() const { return pg_.Scalar("SELECT count(*) FROM items"); }

  testsupport::PgDatabase pg_;
  korvo::Db db_;
};

TEST_F(KorvoTransactionTest, WritesLastOnlyWhenCommitted) {
  {
    auto [tx, err] = db_.Begin();
    ASSERT_FALSE(err) << err.text();
    ASSERT_FALSE(db_.Table("items").Insert({{"label", "dropped"}}).error);
    EXPECT_EQ(Count(), "0");  // not visible outside before the commit
  }
  EXPECT_EQ(Count(), "0");

  auto [tx, err] = db_.Begin();
  ASSERT_FALSE(err) << err.text();
  ASSERT_FALSE(tx.Exec("INSERT INTO items (label) VALUES ('kept')"));
  auto [rows, read_err] = tx.Query("SELECT label FROM items");
  ASSERT_FALSE(read_err) << read_err.text();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->front().GetString("label"), "kept");
  ASSERT_FALSE(tx.Commit());
  EXPECT_EQ(Count(), "1");
  // Over: the handle runs statements on its own again.
  EXPECT_TRUE(tx.Commit());
  ASSERT_FALSE(db_.Table("items").Insert({{"label", "later"}}).error);
  EXPECT_EQ(Count(), "2");
}

TEST_F(KorvoTransactionTest, AFailureInsideMakesTheCommitFail) {
  auto [tx, err] = db_.Begin();
  ASSERT_FALSE(err) << err.text();
  ASSERT_FALSE(tx.Exec("INSERT INTO items (label) VALUES ('a')"));
  EXPECT_TRUE(tx.Exec("INSERT INTO items (label) VALUES ('a')"));
  korvo::Error commit_err = tx.Commit();
  EXPECT_EQ(commit_err.text(), "sql: the transaction failed and was rolled back");
  EXPECT_EQ(Count(), "0");
}

TEST_F(KorvoTransactionTest, MovedTransactionEndsOnce) {
  auto [tx, err] = db_.Begin();
  ASSERT_FALSE(err) << err.text();
  korvo::Transaction moved = std::move(tx);
  EXPECT_TRUE(tx.Exec("SELECT 1"));  // the moved-from one holds none
  ASSERT_FALSE(moved.Exec("INSERT INTO items (label) VALUES ('b')"));
  ASSERT_FALSE(moved.Commit());
  EXPECT_EQ(Count(), "1");
}

TEST_F(KorvoTransactionTest, RefusesWhatWouldEndItFromInside) {
  auto [tx, err] = db_.Begin();
  ASSERT_FALSE(err) << err.text();
  auto [second, second_err] = db_.Begin();
  EXPECT_EQ(second_err.text(), "sql: a transaction is already open on this handle");
  // A filtered read brings its own read-only transaction and its ROLLBACK.
  korvotest::StderrCapture capture;
  auto [rows, read_err] = db_.Table("items").GetAssociativeArray({"*"}, "", {}, "");
  EXPECT_EQ(read_err.text(), "sql: a read-only read cannot run inside a transaction");
  ASSERT_FALSE(tx.Exec("INSERT INTO items (label) VALUES ('c')"));
  ASSERT_FALSE(tx.Commit());
  EXPECT_EQ(Count(), "1");
}

TEST_F(KorvoTransactionTest, StatementTimeLimitHoldsInsideAndKeepsItWhole) {
  // With a limit every statement otherwise runs in a transaction of its own;
  // inside a Transaction the limit is set once and nothing commits early.
  db_.SetStatementTimeout(200);
  {
    auto [tx, err] = db_.Begin();
    ASSERT_FALSE(err) << err.text();
    ASSERT_FALSE(db_.Table("items").Insert({{"label", "dropped"}}).error);
    EXPECT_EQ(tx.Exec("SELECT pg_sleep(5)").sqlstate(), "57014");  // query_canceled
  }
  EXPECT_EQ(Count(), "0");
  auto [tx, err] = db_.Begin();
  ASSERT_FALSE(err) << err.text();
  ASSERT_FALSE(db_.Table("items").Insert({{"label", "kept"}}).error);
  ASSERT_FALSE(tx.Commit());
  EXPECT_EQ(Count(), "1");
}

TEST_F(KorvoTransactionTest, LostConnectionIsNotReplacedInsideIt) {
  auto [tx, err] = db_.Begin();
  ASSERT_FALSE(err) << err.text();
  auto [pid, pid_err] = tx.Query("SELECT pg_backend_pid() AS pid");
  ASSERT_FALSE(pid_err) << pid_err.text();
  pg_.AdminExec("SELECT pg_terminate_backend(" + pid->front().GetString("pid") + ", 10000)");
  EXPECT_TRUE(tx.Exec("INSERT INTO items (label) VALUES ('lost')"));
  // Without the transaction this insert would reconnect and commit alone.
  korvotest::StderrCapture capture;
  EXPECT_EQ(db_.Table("items").Insert({{"label", "alone"}}).error.text(),
            "sql: the connection was lost inside a transaction");
  EXPECT_TRUE(tx.Commit());
  EXPECT_EQ(Count(), "0");
  // Once it is over the handle connects afresh.
  ASSERT_FALSE(db_.Table("items").Insert({{"label", "after"}}).error);
  EXPECT_EQ(Count(), "1");
}

}  // namespace
