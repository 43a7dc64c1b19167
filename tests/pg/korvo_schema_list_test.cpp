// The whole-schema listing: ListSequences and GetSchema of Db.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvo/pg.h"
#include "korvo/schema/schema.h"
#include "tests/support/pg_database.h"

namespace {

TEST(ListSequences, NoneIsAnAbsentList) {
  testsupport::PgDatabase pg;
  korvo::Db db = korvo::Open("postgres", pg.params());
  auto [rows, err] = korvo::ListSequences(db);
  EXPECT_FALSE(err) << err.text();
  EXPECT_FALSE(rows.has_value());
}

TEST(ListSequences, PublicSequencesByName) {
  testsupport::PgDatabase pg;
  // The service's role may not create schemas; one of its own is made for it.
  pg.AdminExec("CREATE SCHEMA other AUTHORIZATION " + pg.Scalar("SELECT current_user"));
  pg.Exec(
      "CREATE SEQUENCE zz_seq; CREATE SEQUENCE sq_items;"
      "CREATE TABLE items (id serial primary key);"
      "CREATE SEQUENCE other.hidden;");
  korvo::Db db = korvo::Open("postgres", pg.params());
  auto [rows, err] = korvo::ListSequences(db);
  ASSERT_FALSE(err) << err.text();
  ASSERT_TRUE(rows.has_value());
  std::vector<std::string> names;
  for (const korvo::AssRow& row : *rows) {
    EXPECT_EQ(row.size(), 1u);
    names.push_back(row.GetString("sequence_name"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"items_id_seq", "sq_items", "zz_seq"}));
}

TEST(GetSchemaOfDb, NoTablesIsAnAbsentList) {
  testsupport::PgDatabase pg;
  korvo::Db db = korvo::Open("postgres", pg.params());
  auto [tables, err] = korvo::GetSchema(db);
  EXPECT_FALSE(err) << err.text();
  EXPECT_FALSE(tables.has_value());
}

TEST(GetSchemaOfDb, TablesViewsAndEmptyTablesInNameOrder) {
  testsupport::PgDatabase pg;
  // The service's role may not create schemas; one of its own is made for it.
  pg.AdminExec("CREATE SCHEMA other AUTHORIZATION " + pg.Scalar("SELECT current_user"));
  pg.Exec(
      "CREATE TABLE items (id serial primary key, label varchar(80), "
      "code char(2), price numeric);"
      "COMMENT ON COLUMN items.label IS 'shown | to users';"
      "CREATE TABLE bare ();"
      "CREATE VIEW labels AS SELECT id, label FROM items;"
      "CREATE TABLE other.hidden (x int);");
  korvo::Db db = korvo::Open("postgres", pg.params());
  auto [tables, err] = korvo::GetSchema(db);
  ASSERT_FALSE(err) << err.text();
  ASSERT_TRUE(tables.has_value());
  ASSERT_EQ(tables->size(), 3u);

  const korvo::TableInfo& bare = (*tables)[0];
  EXPECT_EQ(bare.Name, "bare");
  EXPECT_EQ(bare.Columns, korvo::ColumnMap{});

  const korvo::TableInfo& items = (*tables)[1];
  EXPECT_EQ(items.Name, "items");
  EXPECT_EQ(items.Columns, (korvo::ColumnMap{{"code", "char(2)"},
                                             {"id", "integer"},
                                             {"label", "varchar(80)|shown | to users"},
                                             {"price", "numeric"}}));

  const korvo::TableInfo& labels = (*tables)[2];
  EXPECT_EQ(labels.Name, "labels");
  EXPECT_EQ(labels.Columns, (korvo::ColumnMap{{"id", "integer"}, {"label", "varchar(80)"}}));

  // Every entry refers to the handle that listed it.
  for (const korvo::TableInfo& t : *tables) EXPECT_EQ(t.db(), &db);
  korvo::Error drop = korvo::DeleteColumn(items, "code");
  EXPECT_FALSE(drop) << drop.text();
  EXPECT_EQ(pg.Scalar("SELECT count(*) FROM information_schema.columns "
                      "WHERE table_name = 'items' AND column_name = 'code'"),
            "0");
}

TEST(GetSchemaOfDb, UpperCaseTableFailsTheWholeListing) {
  testsupport::PgDatabase pg;
  pg.Exec(
      "CREATE TABLE aaa (x int); CREATE TABLE \"Mixed\" (y int);"
      "CREATE TABLE zzz (z int);");
  korvo::Db db = korvo::Open("postgres", pg.params());

  auto [names, list_err] = korvo::ListTables(db);
  ASSERT_FALSE(list_err) << list_err.text();
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->size(), 3u);

  testing::internal::CaptureStderr();
  auto [tables, err] = korvo::GetSchema(db);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err);
  EXPECT_FALSE(tables.has_value());
  EXPECT_NE(err.text().find("mixed"), std::string::npos) << err.text();
  // The query's error and statement, the description's error, then ours.
  size_t count = 0;
  for (size_t at = log.find(err.text()); at != std::string::npos;
       at = log.find(err.text(), at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u) << log;
}

TEST(GetSchemaOfDb, FailingConnectionIsReturned) {
  korvo::Db db = korvo::Open("postgres", "host=127.0.0.1 port=1 dbname=none connect_timeout=5");
  auto [tables, err] = korvo::GetSchema(db);
  EXPECT_TRUE(err);
  EXPECT_FALSE(tables.has_value());
}

}  // namespace
