// Statement text of CreateTable: column order, the "id" rule, and how a
// description splits at "|".
#include "korvo/schema/sql_internal.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using korvo::ColumnMap;
using korvo::TableInfo;

TableInfo Make(std::string name, std::optional<ColumnMap> columns) {
  TableInfo t;
  t.Name = std::move(name);
  t.Columns = std::move(columns);
  return t;
}

// One table with its create statement and the separate comment statements that go with it, in
// column order.
struct Case {
  const char* label;
  TableInfo table;
  std::string create;
  std::vector<std::string> comments;
};

TEST(SchemaSql, CreateTableAndComments) {
  const std::vector<Case> cases = {
      {"no column map", Make("t", std::nullopt), "create table t ( )", {}},
      {"empty column map", Make("t", ColumnMap{}), "create table t ( )", {}},
      {"ascending names, no blank after commas",
       Make("t", ColumnMap{{"b", "text"}, {"a", "varchar(80)"}, {"Z", "integer"}}),
       "create table t ( Z integer,a varchar(80),b text )",
       {}},
      {"id is a serial key whatever its type, its comment still set",
       Make("t", ColumnMap{{"id", "bigint|the key"}}),
       "create table t ( id SERIAL PRIMARY KEY )",
       {"COMMENT ON COLUMN t.id IS 'the key'"}},
      {"ID and Id are not special",
       Make("t", ColumnMap{{"ID", "integer"}, {"Id", "text"}}),
       "create table t ( ID integer,Id text )",
       {}},
      {"trailing | gives an empty comment",
       Make("t", ColumnMap{{"a", "text|"}}),
       "create table t ( a text )",
       {"COMMENT ON COLUMN t.a IS ''"}},
      {"two | keep the text between them",
       Make("t", ColumnMap{{"a", "text|one|two"}}),
       "create table t ( a text )",
       {"COMMENT ON COLUMN t.a IS 'one'"}},
      {"empty description leaves no type",
       Make("t", ColumnMap{{"a", ""}}),
       "create table t ( a  )",
       {}},
      {"quote and backslash go through Quote",
       Make("t", ColumnMap{{"a", "text|O'Brien"}, {"b", "text|c:\\x"}}),
       "create table t ( a text,b text )",
       {"COMMENT ON COLUMN t.a IS 'O''Brien'", "COMMENT ON COLUMN t.b IS  E'c:\\\\x'"}},
      {"comment blanks are kept",
       Make("t", ColumnMap{{"a", "integer|  spaced  "}}),
       "create table t ( a integer )",
       {"COMMENT ON COLUMN t.a IS '  spaced  '"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(korvo::schemasql::CreateTable(c.table), c.create);
    EXPECT_EQ(korvo::schemasql::CreateTableComments(c.table), c.comments);
  }
}

}  // namespace
