// Table descriptions and the table list.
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

// Checks how a korvo::Db describes one table and lists them all, against a real PostgreSQL
// database. Table only makes a TableInfo with a name and a pointer to its Db; GetSchema asks the
// database and returns a second TableInfo with the columns filled in, leaving the first unchanged.
// On failure it returns an error and no table, and writes to stderr. ListTables returns one row
// per name.
TEST(KorvoDescribe, DescriptionStrings) {
  testsupport::PgDatabase pg;
  pg.Exec(R"(
    CREATE TYPE mood AS ENUM ('sad', 'happy');
    CREATE TABLE items (
      id serial PRIMARY KEY, free varchar, label varchar(80), code char(2),
      qty integer, note text, at timestamp, price numeric, tags int[],
      feel mood, blank integer, nilcomment integer, padded integer);
    COMMENT ON COLUMN items.label IS 'the label';
    COMMENT ON COLUMN items.qty IS 'how many | really';
    COMMENT ON COLUMN items.blank IS '   ';
    COMMENT ON COLUMN items.nilcomment IS '<nil>';
    COMMENT ON COLUMN items.padded IS '  padded  ';
  )");
  korvo::Db db = korvo::Open("postgres", pg.params());
  korvo::TableInfo t = db.Table("items");
  EXPECT_EQ(t.Name, "items");
  EXPECT_FALSE(t.Columns);
  EXPECT_EQ(t.db(), &db);
  auto [described, err] = t.GetSchema();
  ASSERT_FALSE(err) << err.text();
  ASSERT_TRUE(described && described->Columns);
  EXPECT_FALSE(t.Columns);
  EXPECT_EQ(described->Name, "items");
  EXPECT_EQ(described->db(), &db);
  // Each value is the type, then a bar and the column comment if there is one. A bar inside the
  // comment is kept, so only the first one separates: qty gives integer and "how many | really". A
  // comment of spaces alone or the text <nil> counts as none, while padded keeps its outer spaces.
  const korvo::ColumnMap expected = {
      {"id", "integer"},
      {"free", "varchar"},
      {"label", "varchar(80)|the label"},
      {"code", "char(2)"},
      {"qty", "integer|how many | really"},
      {"note", "text"},
      {"at", "timestamp without time zone"},
      {"price", "numeric"},
      {"tags", "ARRAY"},
      {"feel", "USER-DEFINED"},
      {"blank", "integer"},
      {"nilcomment", "integer"},
      {"padded", "integer|  padded  "},
  };
  EXPECT_EQ(*described->Columns, expected);
}

TEST(KorvoDescribe, NameWithAQuote) {
  testsupport::PgDatabase pg;
  pg.Exec(R"(CREATE TABLE "it's" (id int, "wo\rd" text))");
  korvo::Db db = korvo::Open("postgres", pg.params());
  auto [described, err] = db.Table("it's").GetSchema();
  ASSERT_FALSE(err) << err.text();
  // The quote in the table name and the backslash in the column name must come through unchanged;
  // wo\\rd here is the wo\rd of the raw string above.
  EXPECT_EQ(*described->Columns, (korvo::ColumnMap{{"id", "integer"}, {"wo\\rd", "text"}}));
}

TEST(KorvoDescribe, FailuresLeaveTheReceiverAlone) {
  testsupport::PgDatabase pg;
  // The service's role may not create schemas; one of its own is made for it.
  pg.AdminExec("CREATE SCHEMA other AUTHORIZATION " + pg.Scalar("SELECT current_user"));
  pg.Exec(R"(CREATE TABLE "Upper" (id int);
             CREATE TABLE other.elsewhere (id int))");
  korvo::Db db = korvo::Open("postgres", pg.params());
  // One name does not exist, one has a capital, and one exists only in another schema; all three
  // must fail alike.
  for (const char* name : {"nosuch", "Upper", "elsewhere"}) {
    korvo::TableInfo t = db.Table(name);
    // A marker that the failed call must neither clear nor replace.
    t.Columns = korvo::ColumnMap{{"kept", "text"}};
    StderrCapture capture;
    auto [described, err] = t.GetSchema();
    EXPECT_TRUE(err) << name;
    EXPECT_FALSE(described) << name;
    EXPECT_EQ(*t.Columns, (korvo::ColumnMap{{"kept", "text"}}));
    Lines lines = capture.Lines();
    // The error, the query and the error again. The count is asserted first because the lines are
    // indexed below.
    ASSERT_EQ(lines.size(), 3u) << name;
    EXPECT_EQ(lines[0], err.text());
    EXPECT_NE(lines[1].find("INFORMATION_SCHEMA.COLUMNS"), std::string::npos);
    EXPECT_EQ(lines[2], err.text());
  }
}

TEST(KorvoListTables, EmptyViewsAndOrder) {
  testsupport::PgDatabase pg;
  korvo::Db db = korvo::Open("postgres", pg.params());
  auto [none, err] = korvo::ListTables(db);
  EXPECT_FALSE(err) << err.text();
  EXPECT_FALSE(none);

  // The service's role may not create schemas; one of its own is made for it.
  pg.AdminExec("CREATE SCHEMA other AUTHORIZATION " + pg.Scalar("SELECT current_user"));
  pg.Exec(
      "CREATE TABLE c_table (id int); CREATE TABLE b_table (id int);"
      "CREATE VIEW a_view AS SELECT 1 AS x;"
      "CREATE TABLE other.hidden (id int); CREATE SEQUENCE s_seq;");
  auto [rows, err2] = korvo::ListTables(db);
  ASSERT_FALSE(err2) << err2.text();
  ASSERT_TRUE(rows);
  std::vector<std::string> names;
  for (const korvo::AssRow& row : *rows) {
    EXPECT_EQ(row.size(), 1u);
    names.push_back(row.GetString("name"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a_view", "b_table", "c_table"}));
}

}  // namespace
