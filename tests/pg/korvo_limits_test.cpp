// Time limits of the handle: the statement time limit (SET LOCAL in each
// statement's transaction) and the default connect_timeout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvo/pg.h"
#include "tests/support/pg_database.h"
#include "tests/support/stderr_capture.h"

namespace {

// Whole error texts are compared with this, so an added detail or newline fails the test. A
// statement cut inside the trigger would normally carry a CONTEXT line too; equality shows that
// the handle's error leaves it out.
constexpr char kTimedOut[] = "ERROR:  canceling statement due to statement timeout";

class StatementTimeout : public ::testing::Test {
 protected:
  void SetUp() override {
    pg_.Exec(
        "CREATE TABLE items (id serial primary key, label text);"
        "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS "
        "$$BEGIN IF NEW.label = 'slow' THEN PERFORM pg_sleep(30); END IF; RETURN NEW; END$$;"
        "CREATE TRIGGER slow BEFORE INSERT OR UPDATE ON items FOR EACH ROW EXECUTE FUNCTION "
        "slow()");
    db_.SetStatementTimeout(200);
  }
  testsupport::PgDatabase pg_;
  korvo::Db db_ = korvo::Open("postgres", pg_.params());
  korvotest::StderrCapture capture_;
};

TEST_F(StatementTimeout, EveryKindOfStatementIsCutAtTheLimit) {
  pg_.Exec("INSERT INTO items(label) VALUES ('seed')");
  korvo::TableInfo items = db_.Table("items");
  // The filter runs once per row, so the seed row is needed: on an empty table pg_sleep would not
  // be called and the read would end at once.
  EXPECT_EQ(items.GetAssociativeArray({"id"}, "pg_sleep(30) IS NULL", {}, "").error.text(),
            kTimedOut);
  EXPECT_EQ(db_.QueryAssociativeArray("SELECT pg_sleep(30)").error.text(), kTimedOut);
  EXPECT_EQ(items.Insert({{"label", "slow"}}).error.text(), kTimedOut);
  // Also shows that the handle still works after three timeouts. The id is taken from the result
  // because the cut insert may have used up a sequence value, which a rollback does not give back.
  auto [id, err] = items.Insert({{"label", "quick"}});
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(items.Update({{"id", id}, {"label", "slow"}}).text(), kTimedOut);
  EXPECT_EQ(pg_.Column("SELECT label FROM items ORDER BY id"),
            (std::vector<std::string>{"seed", "quick"}));
}

TEST_F(StatementTimeout, StatementsWithinTheLimitBehaveAsWithout) {
  korvo::TableInfo items = db_.Table("items");
  auto [id, err] = items.Insert({{"label", "a"}});
  ASSERT_FALSE(err) << err.text();
  EXPECT_FALSE(items.Update({{"id", id}, {"label", "b"}}));
  auto [rows, read_err] = items.GetAssociativeArray({"label"}, "", {}, "");
  ASSERT_TRUE(rows) << read_err.text();
  EXPECT_EQ(rows->front().GetString("label"), "b");
  // The limit lasts for its own transaction only: the session keeps the
  // role's setting.
  auto [setting, setting_err] =
      db_.QueryAssociativeArray("SELECT current_setting('statement_timeout') AS t");
  ASSERT_TRUE(setting) << setting_err.text();
  EXPECT_EQ(setting->front().GetString("t"), "200ms");
  auto [after, after_err] =
      items.GetAssociativeArray({"current_setting('statement_timeout') AS t"}, "", {}, "");
  ASSERT_TRUE(after) << after_err.text();
  EXPECT_EQ(after->front().GetString("t"), "200ms");
  EXPECT_EQ(pg_.Scalar("SELECT current_setting('statement_timeout')"), "30s");
  // A failing write leaves no transaction open behind it.
  EXPECT_TRUE(db_.QueryAssociativeArray("INSERT INTO nosuch VALUES (1)").error);
  EXPECT_FALSE(items.Delete({{"id", id}}));
  EXPECT_EQ(pg_.Scalar("SELECT count(*) FROM items"), "0");
  EXPECT_FALSE(db_.Table("items").GetSchema().error);
}

// A server that takes the connection and never answers: libpq would wait
// for ever without a connect_timeout.
TEST(ConnectTimeout, AHungServerFailsTheStatementByDefault) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 8), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  korvotest::StderrCapture capture;
  korvo::Db db =
      korvo::Open("postgres", "host=127.0.0.1 port=" + std::to_string(ntohs(addr.sin_port)) +
                                  " user=test dbname=test sslmode=disable");
  auto [rows, err] = db.QueryAssociativeArray("SELECT 1");
  EXPECT_FALSE(rows);
  EXPECT_NE(err.text().find("timeout expired"), std::string::npos) << err.text();
  close(fd);
}

}  // namespace
