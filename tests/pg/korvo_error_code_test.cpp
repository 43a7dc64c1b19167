// The code each of the library's failures carries, set where it was made.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvo/pg.h"
#include "tests/support/pg_database.h"

namespace {

using base::Code;

class KorvoErrorCode : public ::testing::Test {
 protected:
  void SetUp() override {
    pg_.Exec(
        "CREATE TABLE t (id serial PRIMARY KEY, label text UNIQUE);"
        "INSERT INTO t (label) VALUES ('a');");
  }
  testsupport::PgDatabase pg_;
  korvo::Db db_ = korvo::Open("postgres", pg_.params());
};

TEST_F(KorvoErrorCode, EachFailureHasItsCode) {
  struct Case {
    const char* what;
    std::function<korvo::Error(korvo::Db&)> run;
    Code code;
  };
  const std::vector<Case> cases = {
      {"unique violation",
       [](korvo::Db& db) {
         return db.Table("t").Insert({{"label", "a"}}).error;
       },
       Code::kConflict},
      {"no such table",
       [](korvo::Db& db) { return db.QueryAssociativeArray("SELECT * FROM nosuch").error; },
       Code::kNotFound},
      {"syntax, buffered read",
       [](korvo::Db& db) { return db.Table("t").GetAssociativeArray({"*"}, "1=", {}, "").error; },
       Code::kInvalid},
      {"a NUL byte",
       [](korvo::Db& db) { return db.QueryAssociativeArray(std::string("SELECT 1\0", 9)).error; },
       Code::kInvalid},
  };
  for (const Case& c : cases) {
    korvo::Error err = c.run(db_);
    ASSERT_TRUE(err) << c.what;
    EXPECT_EQ(err.code(), c.code) << c.what << ": " << err.text();
  }
}

TEST_F(KorvoErrorCode, AHandleThatCannotRunSaysWhy) {
  korvo::Db unknown = korvo::Open("mysql", pg_.params());
  EXPECT_EQ(unknown.QueryQuietly("SELECT 1").error.code(), Code::kInvalid);

  korvo::Db closed = korvo::Open("postgres", pg_.params());
  closed.Close();
  EXPECT_EQ(closed.QueryQuietly("SELECT 1").error.code(), Code::kInvalid);

  // Port 1 on the loopback address: nothing listens there.
  korvo::Db unreachable =
      korvo::Open("postgres", "host=127.0.0.1 port=1 dbname=x connect_timeout=5");
  EXPECT_EQ(unreachable.QueryQuietly("SELECT 1").error.code(), Code::kUnavailable);

  korvo::Db cancelled = korvo::Open("postgres", pg_.params());
  cancelled.CancelHandle()->Cancel();
  korvo::Error err = cancelled.QueryQuietly("SELECT 1").error;
  EXPECT_EQ(err.code(), Code::kCancelled);
  EXPECT_EQ(err.sqlstate(), "57014");
}

TEST_F(KorvoErrorCode, AStatementPastTheLimitIsCancelled) {
  db_.SetStatementTimeout(50);
  korvo::Error err = db_.Table("t").GetAssociativeArray({"pg_sleep(5)"}, "", {}, "").error;
  EXPECT_EQ(err.sqlstate(), "57014") << err.text();
  EXPECT_EQ(err.code(), Code::kCancelled);
}

}  // namespace
