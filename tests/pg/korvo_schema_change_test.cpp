// Schema changes: CreateTable of Db; DeleteTable, AddColumn and DeleteColumn
// of TableInfo.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvo/pg.h"
#include "korvo/schema/schema.h"
#include "tests/support/pg_database.h"

namespace {

using korvo::ColumnMap;

class SchemaChangeTest : public ::testing::Test {
 protected:
  SchemaChangeTest() : db_(korvo::Open("postgres", pg_.params())) {}

  korvo::TableInfo Table(const std::string& name, std::optional<ColumnMap> columns) {
    korvo::TableInfo t = db_.Table(name);
    t.Columns = std::move(columns);
    return t;
  }
  std::string Comment(const std::string& table, const std::string& column) {
    return pg_.Scalar("SELECT col_description(('public.' || '" + table +
                      "')::regclass, ordinal_position) FROM information_schema.columns "
                      "WHERE table_name = '" +
                      table + "' AND column_name = '" + column + "'");
  }
  // "data_type default" of one column.
  std::string Column(const std::string& table, const std::string& column) {
    return pg_.Scalar(
        "SELECT data_type || ' ' || coalesce(column_default, '-') FROM "
        "information_schema.columns WHERE table_name = '" +
        table + "' AND column_name = '" + column + "'");
  }
  std::vector<std::string> Columns(const std::string& table) {
    return pg_.Column("SELECT column_name FROM information_schema.columns WHERE table_name = '" +
                      table + "' ORDER BY ordinal_position");
  }
  bool Exists(const std::string& relation) {
    return pg_.Scalar("SELECT to_regclass('public." + relation + "') IS NOT NULL") == "t";
  }
  static size_t Count(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++n;
    }
    return n;
  }

  // Must stay declared before db_, which the constructor opens with pg_.params().
  testsupport::PgDatabase pg_;
  korvo::Db db_;
};

TEST_F(SchemaChangeTest, IdBecomesSerialKeyAndKeepsItsComment) {
  korvo::Error err =
      korvo::CreateTable(db_, Table("items", ColumnMap{{"id", "bigint|the key"},
                                                       {"label", "varchar(80)|a label"},
                                                       {"price", "numeric"}}));
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(Column("items", "id"), "integer nextval('items_id_seq'::regclass)");
  EXPECT_EQ(pg_.Scalar("SELECT a.attname FROM pg_index i JOIN pg_attribute a "
                       "ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) "
                       "WHERE i.indrelid = 'items'::regclass AND i.indisprimary"),
            "id");
  EXPECT_EQ(Comment("items", "id"), "the key");
  EXPECT_EQ(Column("items", "label"), "character varying -");
  EXPECT_EQ(Comment("items", "label"), "a label");
  EXPECT_EQ(Comment("items", "price"), "<NULL>");
  // Columns come in ascending name order.
  EXPECT_EQ(Columns("items"), (std::vector<std::string>{"id", "label", "price"}));
}

TEST_F(SchemaChangeTest, UpperCaseIdIsNotSpecial) {
  korvo::Error err = korvo::CreateTable(db_, Table("t", ColumnMap{{"ID", "text"}}));
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(Column("t", "id"), "text -");
  EXPECT_EQ(pg_.Scalar("SELECT count(*) FROM pg_index WHERE indrelid = 't'::regclass"), "0");
}

TEST_F(SchemaChangeTest, CommentPieces) {
  korvo::Error err =
      korvo::CreateTable(db_, Table("t", ColumnMap{{"plain", "text"},
                                                   {"tail", "text|"},
                                                   {"two", "integer|between|after"},
                                                   {"quoted", "text|O'Brien's c:\\dir"},
                                                   {"spaced", "text|  kept  "}}));
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(Comment("t", "plain"), "<NULL>");
  EXPECT_EQ(Comment("t", "tail"), "<NULL>");  // '' removes a comment
  EXPECT_EQ(Comment("t", "two"), "between");
  EXPECT_EQ(Comment("t", "quoted"), "O'Brien's c:\\dir");
  EXPECT_EQ(Comment("t", "spaced"), "  kept  ");
}

TEST_F(SchemaChangeTest, TableWithoutColumns) {
  for (auto columns : {std::optional<ColumnMap>(), std::optional<ColumnMap>(ColumnMap{})}) {
    korvo::Error err = korvo::CreateTable(db_, Table("bare", columns));
    ASSERT_FALSE(err) << err.text();
    EXPECT_TRUE(Exists("bare"));
    EXPECT_TRUE(Columns("bare").empty());
    pg_.Exec("DROP TABLE bare");
  }
}

TEST_F(SchemaChangeTest, EmptyTypeFailsBeforeAnyComment) {
  testing::internal::CaptureStderr();
  korvo::Error err = korvo::CreateTable(db_, Table("t", ColumnMap{{"a", "text|first"}, {"b", ""}}));
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err);
  EXPECT_FALSE(Exists("t"));
  EXPECT_EQ(Count(log, err.text()), 1u) << log;
  EXPECT_EQ(log.find("COMMENT"), std::string::npos) << log;
}

TEST_F(SchemaChangeTest, FailingCommentStopsTheRestAndKeepsTheTable) {
  // The middle name smuggles a second column into the definition list, and
  // makes its own comment statement malformed.
  korvo::Error err = korvo::CreateTable(
      db_,
      Table("t", ColumnMap{{"a", "text|first"}, {"b int, c", "text|second"}, {"d", "text|third"}}));
  ASSERT_TRUE(err);
  EXPECT_TRUE(Exists("t"));
  EXPECT_EQ(Comment("t", "a"), "first");
  EXPECT_EQ(Comment("t", "c"), "<NULL>");
  EXPECT_EQ(Comment("t", "d"), "<NULL>");
}

TEST_F(SchemaChangeTest, CreateTableRunsOnTheReceivingDb) {
  korvo::Db elsewhere = korvo::Open("postgres", "host=127.0.0.1 port=1 dbname=none");
  korvo::TableInfo t = elsewhere.Table("moved");
  t.Columns = ColumnMap{{"x", "integer"}};
  korvo::Error err = korvo::CreateTable(db_, t);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(Column("moved", "x"), "integer -");

  korvo::TableInfo decoded;  // as read from a file: no handle
  decoded.Name = "decoded";
  err = korvo::CreateTable(db_, decoded);
  ASSERT_FALSE(err) << err.text();
  EXPECT_TRUE(Exists("decoded"));
}

TEST_F(SchemaChangeTest, DeleteTableDropsItsSequence) {
  pg_.Exec(
      "CREATE TABLE t (x int); CREATE SEQUENCE sq_t;"
      "CREATE TABLE plain (x int); CREATE SEQUENCE sq_other;");
  korvo::Error err = korvo::DeleteTable(Table("t", std::nullopt));
  ASSERT_FALSE(err) << err.text();
  EXPECT_FALSE(Exists("t"));
  EXPECT_FALSE(Exists("sq_t"));

  err = korvo::DeleteTable(Table("plain", std::nullopt));
  ASSERT_FALSE(err) << err.text();
  EXPECT_FALSE(Exists("plain"));
  EXPECT_TRUE(Exists("sq_other"));
}

TEST_F(SchemaChangeTest, DeleteMissingTableLeavesTheSequence) {
  pg_.Exec("CREATE SEQUENCE sq_missing;");
  testing::internal::CaptureStderr();
  korvo::Error err = korvo::DeleteTable(Table("missing", std::nullopt));
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("missing"), std::string::npos) << err.text();
  EXPECT_EQ(Count(log, err.text()), 1u) << log;
  EXPECT_TRUE(Exists("sq_missing"));
}

TEST_F(SchemaChangeTest, CreatedSerialGoesWithItsTable) {
  ASSERT_FALSE(korvo::CreateTable(db_, Table("s", ColumnMap{{"id", "integer"}})));
  EXPECT_TRUE(Exists("s_id_seq"));
  korvo::Error err = korvo::DeleteTable(Table("s", std::nullopt));
  ASSERT_FALSE(err) << err.text();
  EXPECT_FALSE(Exists("s"));
  EXPECT_FALSE(Exists("s_id_seq"));
}

TEST_F(SchemaChangeTest, AddColumnWithAndWithoutComment) {
  pg_.Exec("CREATE TABLE t (x int)");
  korvo::TableInfo t = Table("t", std::nullopt);
  struct Case {
    const char* name;
    const char* type;
    const char* comment;
    const char* stored;
  };
  for (const Case& c :
       std::vector<Case>{{"a", "varchar(10)", "  kept as written ", "  kept as written "},
                         {"b", "integer", "", "<NULL>"},
                         {"c", "text", " \t\n ", "<NULL>"},
                         {"d", "text", "\xe3\x80\x80\xc2\xa0", "<NULL>"},  // U+3000, U+00A0
                         {"e", "text", "it's", "it's"}}) {
    SCOPED_TRACE(c.name);
    korvo::Error err = korvo::AddColumn(t, c.name, c.type, c.comment);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(Comment("t", c.name), c.stored);
  }
  EXPECT_EQ(Column("t", "a"), "character varying -");
}

TEST_F(SchemaChangeTest, AddColumnFailures) {
  korvo::Error err = korvo::AddColumn(Table("missing", std::nullopt), "a", "text", "c");
  EXPECT_TRUE(err);
  pg_.Exec("CREATE TABLE t (x int)");
  err = korvo::AddColumn(Table("t", std::nullopt), "a", "nosuchtype", "c");
  EXPECT_TRUE(err);
  EXPECT_EQ(Columns("t"), std::vector<std::string>{"x"});
}

TEST_F(SchemaChangeTest, DeleteColumn) {
  pg_.Exec("CREATE TABLE t (x int, y int)");
  korvo::TableInfo t = Table("t", std::nullopt);
  korvo::Error err = korvo::DeleteColumn(t, "y");
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(Columns("t"), std::vector<std::string>{"x"});
  EXPECT_TRUE(korvo::DeleteColumn(t, "y"));
}

TEST_F(SchemaChangeTest, TableWithoutHandleFails) {
  korvo::TableInfo decoded;
  decoded.Name = "t";
  EXPECT_TRUE(korvo::DeleteTable(decoded));
  EXPECT_TRUE(korvo::AddColumn(decoded, "a", "text", ""));
  EXPECT_TRUE(korvo::DeleteColumn(decoded, "a"));
}

}  // namespace
