// The handle: lazy connection, unknown drivers, closing, one statement per
// call, the associative query.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvo/pg.h"
#include "korvo/schema/schema.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/pg_database.h"

namespace {

using korvotest::StderrCapture;
using Lines = std::vector<std::string>;

TEST(KorvoHandle, UnreachableParametersLogNothingUntilTheFirstStatement) {
  StderrCapture capture;
  korvo::Db db =
      korvo::Open("postgres", "host=127.0.0.1 port=1 user=nobody dbname=none connect_timeout=5");
  EXPECT_EQ(db.Driver(), "postgres");
  EXPECT_EQ(capture.Text(), "");
  auto [rows, err] = db.QueryAssociativeArray("SELECT 1");
  EXPECT_TRUE(err);
  EXPECT_FALSE(rows);
  Lines lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], err.text());
  EXPECT_NE(err.text().find("127.0.0.1"), std::string::npos) << err.text();
  EXPECT_EQ(err.text().find('\n'), std::string::npos);
  EXPECT_EQ(lines[1], "SELECT 1");
}

TEST(KorvoHandle, UnknownDriverLogsOnceAndEveryOperationFails) {
  testsupport::PgDatabase pg;
  StderrCapture capture;
  korvo::Db db = korvo::Open("mysql", pg.params());
  EXPECT_EQ(capture.Lines(), Lines{"sql: unknown driver \"mysql\""});
  auto [rows, err] = db.QueryAssociativeArray("SELECT 1");
  EXPECT_EQ(err.text(), "sql: unknown driver \"mysql\"");
  EXPECT_TRUE(korvo::ListTables(db).error);
  EXPECT_TRUE(db.Table("t").GetSchema().error);
  EXPECT_TRUE(db.Table("t").GetAssociativeArray({"*"}, "", {}, "").error);
  EXPECT_EQ(db.Table("t").Delete({{"id", 1}}).text(), err.text());
}

TEST(KorvoHandle, ClosedHandleFails) {
  testsupport::PgDatabase pg;
  korvo::Db db = korvo::Open("postgres", pg.params());
  ASSERT_FALSE(db.QueryAssociativeArray("SELECT 1").error);
  db.Close();
  StderrCapture capture;
  auto [rows, err] = db.QueryAssociativeArray("SELECT 1");
  EXPECT_TRUE(err);
  EXPECT_EQ(capture.Lines(), (Lines{err.text(), "SELECT 1"}));
}

TEST(KorvoHandle, RowsColumnsAndAbsentList) {
  testsupport::PgDatabase pg;
  pg.Exec(
      "CREATE TABLE a (id int, label text); CREATE TABLE b (id int);"
      "INSERT INTO a VALUES (1, 'x'), (2, NULL); INSERT INTO b VALUES (10), (20);");
  korvo::Db db = korvo::Open("postgres", pg.params());
  auto [none, err0] = db.QueryAssociativeArray("SELECT * FROM a WHERE id > 5");
  EXPECT_FALSE(err0);
  EXPECT_FALSE(none.has_value());

  auto [rows, err] = db.QueryAssociativeArray("SELECT * FROM a ORDER BY id DESC");
  ASSERT_FALSE(err) << err.text();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].GetString("id"), "2");
  EXPECT_EQ((*rows)[0].GetString("label"), "<nil>");
  EXPECT_EQ((*rows)[1].GetString("label"), "x");
  EXPECT_EQ((*rows)[1].GetInt("id"), 1);
  EXPECT_TRUE((*rows)[1].at("id").is_string());

  // Two columns with one name: one entry, the later column's value.
  auto [joined, err2] = db.QueryAssociativeArray(
      "SELECT a.id, b.id, a.label FROM a JOIN b ON b.id = a.id * 10 ORDER BY a.id");
  ASSERT_FALSE(err2) << err2.text();
  ASSERT_TRUE(joined);
  ASSERT_EQ(joined->size(), 2u);
  EXPECT_EQ((*joined)[0].size(), 2u);
  EXPECT_EQ((*joined)[0].GetString("id"), "10");
  EXPECT_EQ((*joined)[1].GetString("id"), "20");
}

TEST(KorvoHandle, SecondStatementIsRefused) {
  testsupport::PgDatabase pg;
  pg.Exec("CREATE TABLE a (id int)");
  korvo::Db db = korvo::Open("postgres", pg.params());
  StderrCapture capture;
  const std::string chained = "SELECT 1; INSERT INTO a VALUES (1)";
  auto [rows, err] = db.QueryAssociativeArray(chained);
  EXPECT_TRUE(err);
  EXPECT_EQ(capture.Lines(), (Lines{err.text(), chained}));
  EXPECT_EQ(pg.Scalar("SELECT count(*) FROM a"), "0");
  EXPECT_TRUE(db.QueryAssociativeArray("SELECT 1 AS x").value);
}

// A NUL would end the C string that libpq sends: the server must never run
// the part before it in place of the whole text.
TEST(KorvoHandle, StatementWithANulIsRefused) {
  testsupport::PgDatabase pg;
  pg.Exec("CREATE TABLE a (id int); INSERT INTO a VALUES (1), (2)");
  korvo::Db db = korvo::Open("postgres", pg.params());
  StderrCapture capture;
  const std::string cut("DELETE FROM a\0 WHERE id = 1", 27);
  EXPECT_TRUE(db.QueryAssociativeArray(cut).error);
  EXPECT_TRUE(db.Table("a").Delete({{"id", "1"}}).ok());
  EXPECT_EQ(pg.Scalar("SELECT count(*) FROM a"), "1");
  std::string restriction("id = 2\0 OR true", 15);
  auto [rows, err] = db.Table("a").GetAssociativeArray({"id"}, restriction, {}, "");
  EXPECT_TRUE(err);
  EXPECT_FALSE(rows);
  EXPECT_EQ(pg.Scalar("SELECT count(*) FROM a"), "1");
}

TEST(KorvoHandle, StatementErrorIsOneLineAndTheHandleGoesOn) {
  testsupport::PgDatabase pg;
  korvo::Db db = korvo::Open("postgres", pg.params());
  StderrCapture capture;
  auto [rows, err] = db.QueryAssociativeArray("SELECT * FROM nosuch");
  EXPECT_NE(err.text().find("relation \"nosuch\" does not exist"), std::string::npos) << err.text();
  EXPECT_EQ(err.text().find('\n'), std::string::npos);
  EXPECT_EQ(capture.Lines(), (Lines{err.text(), "SELECT * FROM nosuch"}));
  EXPECT_TRUE(db.QueryAssociativeArray("SELECT 1 AS x").value);
}

TEST(KorvoHandle, LostConnectionIsReplacedByTheNextStatement) {
  testsupport::PgDatabase pg;
  korvo::Db db = korvo::Open("postgres", pg.params());
  StderrCapture capture;
  auto [pid, pid_err] = db.QueryAssociativeArray("SELECT pg_backend_pid() AS pid");
  ASSERT_FALSE(pid_err) << pid_err.text();
  // The service's role may not end backends; the superuser does, and waits
  // until the backend is gone.
  pg.AdminExec("SELECT pg_terminate_backend(" + pid->front().GetString("pid") + ", 10000)");
  EXPECT_TRUE(db.QueryAssociativeArray("SELECT 1").error);
  auto [rows, err] = db.QueryAssociativeArray("SELECT 7 AS x");
  ASSERT_FALSE(err) << err.text();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->front().GetString("x"), "7");
}

// A statement run again and again: its parameters are values, never SQL;
// it is prepared once, and still runs when the server connection lost it
// (a pooler's reset) or the connection is new.
TEST(KorvoHandle, PreparedStatementRunsAgainAndAgain) {
  testsupport::PgDatabase pg;
  pg.Exec(
      "CREATE TABLE s (id text PRIMARY KEY, v text);"
      "INSERT INTO s VALUES ('a', '1'), ('b''x', '2');");
  korvo::Db db = korvo::Open("postgres", pg.params());
  StderrCapture capture;
  auto value = [&db](const std::string& id) -> std::string {
    auto [rows, err] = db.QueryPreparedQuietly("find", "SELECT v FROM s WHERE id = $1", {id});
    if (err) return "error: " + err.text();
    return rows ? rows->front().GetString("v") : "none";
  };
  auto prepared = [&db] {
    auto [rows, err] = db.QueryQuietly("SELECT count(*) AS n FROM pg_prepared_statements");
    return err ? "error: " + err.text() : rows->front().GetString("n");
  };
  EXPECT_EQ(value("a"), "1");
  EXPECT_EQ(value("b'x"), "2");
  EXPECT_EQ(value("a' OR '1'='1"), "none");
  EXPECT_EQ(prepared(), "1");

  ASSERT_FALSE(db.QueryQuietly("DEALLOCATE ALL").error);
  EXPECT_EQ(value("a"), "1");
  // That connection now runs it unprepared.
  EXPECT_EQ(prepared(), "0");

  auto [pid, pid_err] = db.QueryQuietly("SELECT pg_backend_pid() AS pid");
  ASSERT_FALSE(pid_err) << pid_err.text();
  pg.AdminExec("SELECT pg_terminate_backend(" + pid->front().GetString("pid") + ", 10000)");
  EXPECT_NE(value("a"), "1");  // the lost connection's failure
  EXPECT_EQ(value("a"), "1");
  EXPECT_EQ(prepared(), "1");

  // A statement the server refuses is an error, and the handle goes on.
  EXPECT_NE(db.QueryPreparedQuietly("bad", "SELECT nosuch FROM s", {}).error.text(), "");
  EXPECT_EQ(value("b'x"), "2");
  // Nothing is logged: the parameters may be secrets.
  EXPECT_EQ(capture.Text(), "");
}

// Notifications committed before a statement come with its answer, once
// each; a new connection listens to nothing.
TEST(KorvoHandle, NotificationsComeWithTheNextAnswer) {
  testsupport::PgDatabase pg;
  korvo::Db listener = korvo::Open("postgres", pg.params());
  korvo::Db sender = korvo::Open("postgres", pg.params());
  EXPECT_TRUE(listener.TakeNotifications("ch").empty());
  ASSERT_FALSE(listener.QueryQuietly("LISTEN ch").error);
  ASSERT_FALSE(sender.QueryQuietly("SELECT pg_notify('ch', 'one'), pg_notify('other', 'x')").error);
  ASSERT_FALSE(sender.QueryQuietly("SELECT pg_notify('ch', 'two')").error);
  ASSERT_FALSE(listener.QueryQuietly("SELECT 1").error);
  EXPECT_EQ(listener.TakeNotifications("ch"), (Lines{"one", "two"}));
  ASSERT_FALSE(listener.QueryQuietly("SELECT 1").error);
  EXPECT_TRUE(listener.TakeNotifications("ch").empty());

  // Straight to the server, the connection's process id is the backend's.
  auto [pid, pid_err] = listener.QueryQuietly("SELECT pg_backend_pid() AS pid");
  ASSERT_FALSE(pid_err) << pid_err.text();
  EXPECT_EQ(std::to_string(listener.ConnectionPid()), pid->front().GetString("pid"));
  pg.AdminExec("SELECT pg_terminate_backend(" + pid->front().GetString("pid") + ", 10000)");
  (void)listener.QueryQuietly("SELECT 1");  // the lost connection's failure
  ASSERT_FALSE(listener.QueryQuietly("SELECT 1").error);
  ASSERT_FALSE(sender.QueryQuietly("SELECT pg_notify('ch', 'three')").error);
  ASSERT_FALSE(listener.QueryQuietly("SELECT 1").error);
  EXPECT_TRUE(listener.TakeNotifications("ch").empty());
}

TEST(KorvoHandle, MovedHandleKeepsItsConnection) {
  testsupport::PgDatabase pg;
  korvo::Db first = korvo::Open("postgres", pg.params());
  ASSERT_FALSE(first.QueryAssociativeArray("SELECT 1").error);
  korvo::Db second = std::move(first);
  EXPECT_EQ(second.Url(), pg.params());
  EXPECT_FALSE(second.QueryAssociativeArray("SELECT 1").error);
}

}  // namespace

namespace {

// GSSAPI encryption is off unless the parameters ask for it: the test server
// offers none, so asking for it must fail while the default connects.
TEST(KorvoHandle, ParametersStillChooseGssEncryption) {
  testsupport::PgDatabase pg;
  korvo::Db plain = korvo::Open("postgres", pg.params());
  EXPECT_FALSE(plain.QueryAssociativeArray("SELECT 1").error);
  korvo::Db gss = korvo::Open("postgres", pg.params() + " gssencmode=require");
  StderrCapture capture;
  auto [rows, err] = gss.QueryAssociativeArray("SELECT 1");
  EXPECT_TRUE(err);
  EXPECT_NE(err.text().find("GSS"), std::string::npos) << err.text();
}

}  // namespace
