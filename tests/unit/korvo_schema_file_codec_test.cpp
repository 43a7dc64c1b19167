// The schema file's text: the exact layout written, and the lenient reading
// of files of every shape.
#include "korvo/schema/schema.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using korvo::ColumnMap;
using korvo::TableInfo;

// Absent columns and an empty map are different states: they are written as null and as {}.
TableInfo Make(std::string name, std::optional<ColumnMap> columns) {
  TableInfo t;
  t.Name = std::move(name);
  t.Columns = std::move(columns);
  return t;
}

// Decode reads null back as an empty list, so the difference between no list and an empty one does
// not survive the file.
TEST(SchemaFileEncode, AbsentListIsNull) {
  EXPECT_EQ(korvo::schemafile::Encode(std::nullopt), "null");
}

TEST(SchemaFileEncode, OneBlankIndentNoFinalLineBreak) {
  // The columns come out in byte order, which puts Y before x whatever the order given here.
  std::vector<TableInfo> tables = {
      Make("a", ColumnMap{}),
      Make("b", ColumnMap{{"x", "integer"}, {"Y", "text|c"}}),
      Make("c", std::nullopt),
  };
  EXPECT_EQ(korvo::schemafile::Encode(tables),
            "[\n"
            " {\n"
            "  \"name\": \"a\",\n"
            "  \"columns\": {}\n"
            " },\n"
            " {\n"
            "  \"name\": \"b\",\n"
            "  \"columns\": {\n"
            "   \"Y\": \"text|c\",\n"
            "   \"x\": \"integer\"\n"
            "  }\n"
            " },\n"
            " {\n"
            "  \"name\": \"c\",\n"
            "  \"columns\": null\n"
            " }\n"
            "]");
}

TEST(SchemaFileEncode, HtmlSafeEscapesAndInvalidUtf8) {
  std::vector<TableInfo> tables = {
      Make("t", ColumnMap{{"a", "text|<b> & \"q\" \\ caf\xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9"},
                          {"b", "text|\xff\n\t"}})};
  EXPECT_EQ(korvo::schemafile::Encode(tables),
            "[\n {\n  \"name\": \"t\",\n  \"columns\": {\n"
            "   \"a\": \"text|\\u003cb\\u003e \\u0026 \\\"q\\\" \\\\ caf\xc3\xa9 "
            "\\u2028\\u2029\",\n"
            "   \"b\": \"text|\\ufffd\\n\\t\"\n"
            "  }\n }\n]");
}

struct DecodeCase {
  const char* text;
  std::vector<TableInfo> tables;
};

void ExpectTables(const std::vector<TableInfo>& got, const std::vector<TableInfo>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Name, want[i].Name) << "table " << i;
    EXPECT_EQ(got[i].Columns, want[i].Columns) << "table " << i;
    EXPECT_EQ(got[i].db(), nullptr);
  }
}

TEST(SchemaFileDecode, ShapesThatDescribeTables) {
  const std::vector<DecodeCase> cases = {
      {"", {}},
      {" \n\t\r\n", {}},
      {"null", {}},
      {"  null\n", {}},
      {"[]", {}},
      {"{\"name\":\"a\",\"columns\":{}}", {}},
      {"\"text\"", {}},
      {"42", {}},
      {"[{\"name\":\"a\"}]", {Make("a", std::nullopt)}},
      {"[{\"name\":\"a\",\"columns\":{}}]", {Make("a", ColumnMap{})}},
      {"[{\"NAME\":\"a\",\"Columns\":{\"Id\":\"integer\"}},{\"nAmE\":\"b\"}]",
       {Make("a", ColumnMap{{"Id", "integer"}}), Make("b", std::nullopt)}},
      {"[1, null, \"s\", [], true]",
       {Make("", std::nullopt), Make("", std::nullopt), Make("", std::nullopt),
        Make("", std::nullopt), Make("", std::nullopt)}},
      {"[{\"name\":\"a\",\"columns\":[\"x\"]}]", {Make("a", std::nullopt)}},
      {"[{\"name\":\"a\",\"columns\":null}]", {Make("a", std::nullopt)}},
      {"[{\"name\":\"a\",\"columns\":\"x text\"}]", {Make("a", std::nullopt)}},
      {"[{\"name\":7,\"columns\":{\"x\":5,\"y\":null,\"z\":{},\"w\":\"text|c\"}}]",
       {Make("", ColumnMap{{"x", ""}, {"y", ""}, {"z", ""}, {"w", "text|c"}})}},
      {"[{\"name\":\"a\",\"NAME\":\"b\",\"extra\":[1,2],\"db\":\"x\"}]", {Make("b", std::nullopt)}},
      {"[{\"name\":\"a\",\"Name\":3}]", {Make("a", std::nullopt)}},
      {"[{\"name\":\"t\"},{\"name\":\"t\"}]", {Make("t", std::nullopt), Make("t", std::nullopt)}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto [tables, err] = korvo::schemafile::Decode(c.text);
    EXPECT_FALSE(err) << err.text();
    ExpectTables(tables, c.tables);
  }
}

TEST(SchemaFileDecode, MalformedTextFails) {
  for (const char* text : {"[", "nul", "[1,]", "[{\"name\":\"a\"}] x", "nullx", "{'name':'a'}",
                           "\xef\xbb\xbf[]", "[\"\xff\"]"}) {
    SCOPED_TRACE(text);
    auto [tables, err] = korvo::schemafile::Decode(text);
    EXPECT_TRUE(err);
    EXPECT_EQ(err.text(), "not well-formed JSON");
    EXPECT_TRUE(tables.empty());
  }
}

TEST(SchemaFileRoundTrip, DecodeReadsWhatEncodeWrites) {
  std::vector<TableInfo> tables = {
      Make("a", ColumnMap{}),
      Make("b", ColumnMap{{"id", "integer|key"}, {"x", "text|<&>|"}}),
  };
  auto [decoded, err] = korvo::schemafile::Decode(korvo::schemafile::Encode(tables));
  EXPECT_FALSE(err);
  ExpectTables(decoded, tables);
}

}  // namespace
