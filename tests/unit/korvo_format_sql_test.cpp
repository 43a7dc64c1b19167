#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "korvo/pg.h"

namespace {

using korvo::Value;

struct Case {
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
      {"varchar(20)", Value(nullptr), "'<nil>'"},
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
      {"integer", Value(nullptr), "'<nil>'"},
      {"integer", Value("12"), "12"},
      {"numeric", Value("-1.5e-3"), "-1.5e-3"},
      {"numeric", Value("1."), "'1.'"},
      {"numeric", Value(".5"), "'.5'"},
      {"numeric", Value("+7"), "+7"},
      {"numeric", Value("1e"), "'1e'"},
      {"boolean", Value(true), "'true'"},
      {"text", Value("hello"), "'hello'"},
      {"text", Value(""), "NULL"},
      {"timestamp without time zone", Value("2022-05-17 08:30:00"),
       "'2022-05-17 08:30:00'"},
      {"uuid", Value("NaN"), "'NaN'"},
      {"", Value("x"), "'x'"},
      {"", Value(int64_t{-3}), "-3"},
      {"ARRAY", boost::json::parse("[1,2]"), "'[1 2]'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(korvo::FormatForSQL(c.datatype, c.value), c.sql)
        << c.datatype << " " << boost::json::serialize(c.value);
  }
}

}  // namespace
