#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "korvo/pg.h"

namespace {

using korvo::Value;

struct Case {
  // A type, optionally followed by | and a comment. The comment takes part in the choice:
  // "integer|the date of birth" quotes 5, while plain "integer" leaves it bare.
  std::string datatype;
  Value value;
  std::string sql;
};

TEST(KorvoFormatForSQL, Values) {
  const Case cases[] = {
      {"varchar(20)", Value("A"), "'A'"},
      {"varchar", Value("O'Brien"), "'O''Brien'"},
      {"char(2)", Value(R"(a\b)"), R"( E'a\\b')"},
      {"varchar(20)", Value(""), "''"},
      {"varchar(20)", Value(nullptr), "NULL"},
      {"varchar(20)", Value(int64_t{1234567}), "'1234567'"},
      {"varchar(20)", Value(1000000.0), "'1e+06'"},
      {"date", Value("2022-05-17"), "'2022-05-17'"},
      {"date", Value(""), "NULL"},
      {"integer|the date of birth", Value(int64_t{5}), "'5'"},
      {"integer|the char count", Value(""), "''"},
      {"integer", Value(int64_t{5}), "5"},
      {"integer", Value(int64_t{1234567}), "1234567"},
      {"integer", Value(1234567.0), "1.234567e+06"},
      {"integer", Value(2.5), "2.5"},
      {"integer", Value(""), "NULL"},
      {"integer", Value(nullptr), "NULL"},
      {"boolean|a date", Value(nullptr), "NULL"},
      {"integer", Value("12"), "12"},
      {"numeric", Value("-1.5e-3"), "-1.5e-3"},
      {"numeric", Value("1."), "'1.'"},
      {"numeric", Value(".5"), "'.5'"},
      {"numeric", Value("+7"), "+7"},
      {"numeric", Value("1e"), "'1e'"},
      {"boolean", Value(true), "'true'"},
      {"text", Value("hello"), "'hello'"},
      {"text", Value(""), "NULL"},
      {"timestamp without time zone", Value("2022-05-17 08:30:00"), "'2022-05-17 08:30:00'"},
      {"uuid", Value("NaN"), "'NaN'"},
      {"", Value("x"), "'x'"},
      {"", Value(int64_t{-3}), "-3"},
      {"ARRAY", boost::json::parse("[1,2]"), R"('{"1","2"}')"},
      {"ARRAY", boost::json::parse(R"(["a","b c",null,"NULL",""])"),
       R"('{"a","b c",NULL,"NULL",""}')"},
      {"ARRAY", boost::json::parse(R"([["x\"y","a\\b"],["{,}","it's"]])"),
       R"( E'{{"x\\"y","a\\\\b"},{"{,}","it''s"}}')"},
      {"ARRAY", boost::json::parse(R"([true,2.5,1e6,{"k":"<"}])"),
       R"( E'{"true","2.5","1e+06","{\\"k\\":\\"\\\\u003c\\"}"}')"},
      {"ARRAY", boost::json::parse("[]"), "'{}'"},
      {"ARRAY|tags", boost::json::parse("[1]"), R"('{"1"}')"},
      {"ARRAY", Value("{a,b}"), "'{a,b}'"},
      {"ARRAY", Value(int64_t{5}), "5"},
      {"integer", boost::json::parse("[1,2]"), "'[1 2]'"},
      {"jsonb", boost::json::parse(R"({"k":[1,2],"s":"<"})"), R"( E'{"k":[1,2],"s":"\\u003c"}')"},
      {"json", Value(int64_t{5}), "'5'"},
      {"jsonb", Value(true), "'true'"},
      {"jsonb", boost::json::parse("[]"), "'[]'"},
      {"jsonb|notes", Value(2.5), "'2.5'"},
      {"jsonb", Value(R"({"a":1})"), R"('{"a":1}')"},
      {"jsonb", Value("5"), "5"},
      {"varchar|json", boost::json::parse("[1]"), "'[1]'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(korvo::FormatForSQL(c.datatype, c.value), c.sql)
        << c.datatype << " " << boost::json::serialize(c.value);
  }
}

TEST(KorvoFormatForSQL, JsonColumnsTakeTheSendersText) {
  // The number is beyond 64 bits, so v holds it as a double and has lost digits that the sent text
  // still has. The sent text also has a member that v lacks, which shows where the output comes
  // from.
  Value v = boost::json::parse(R"({"n":12345678901234567890123})");
  const std::string sent = R"({"n": 12345678901234567890123, "s": "\u00e9'"})";
  // The sent text is still quoted for SQL: its backslash and its single quote are doubled.
  EXPECT_EQ(korvo::FormatForSQL("jsonb", v, sent),
            R"( E'{"n": 12345678901234567890123, "s": "\\u00e9''"}')");
  EXPECT_EQ(korvo::FormatForSQL("json", Value(1.1), "1.10"), "'1.10'");
  // Not for other columns, nor for strings.
  EXPECT_EQ(korvo::FormatForSQL("numeric", Value(1.1), "1.10"), "1.1");
  // The decoded content [1] is quoted, without the double quotes of the sent text.
  EXPECT_EQ(korvo::FormatForSQL("jsonb", Value("[1]"), R"("[1]")"), "'[1]'");
}

}  // namespace
