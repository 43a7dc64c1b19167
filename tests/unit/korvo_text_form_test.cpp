#include <cmath>
#include <limits>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "korvo/pg.h"

namespace {

using korvo::TextForm;
using korvo::Value;

struct Case {
  Value value;
  std::string text;
};

TEST(KorvoTextForm, Scalars) {
  // Integers are written digit by digit: 9007199254740993 is 2^53 + 1, which a double cannot hold,
  // so a detour through double would change it. The same number can look different by type: the
  // integer 1234567 stays plain, while the double 1234567.0 becomes 1.234567e+06. Among doubles,
  // 123456 and 0.0001 are still plain, 1000000 and 0.00001 are not.
  const Case cases[] = {
      {Value(nullptr), "<nil>"},
      {Value("abc"), "abc"},
      {Value(""), ""},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(int64_t{5}), "5"},
      {Value(int64_t{-42}), "-42"},
      {Value(int64_t{1234567}), "1234567"},
      {Value(int64_t{9007199254740993}), "9007199254740993"},
      {Value(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Value(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Value(5.0), "5"},
      {Value(2.5), "2.5"},
      {Value(123456.0), "123456"},
      {Value(1000000.0), "1e+06"},
      {Value(1234567.0), "1.234567e+06"},
      {Value(0.0001), "0.0001"},
      {Value(0.00001), "1e-05"},
      {Value(-2.5), "-2.5"},
      {Value(std::nan("")), "NaN"},
      {Value(std::numeric_limits<double>::infinity()), "+Inf"},
      {Value(-std::numeric_limits<double>::infinity()), "-Inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextForm(c.value), c.text) << boost::json::serialize(c.value);
  }
}

TEST(KorvoTextForm, ListsAndMaps) {
  const std::pair<const char*, std::string> cases[] = {
      {R"([])", "[]"},
      {R"([1, "a", true, null])", "[1 a true <nil>]"},
      {R"([[1, 2], [3]])", "[[1 2] [3]]"},
      {R"({})", "map[]"},
      {R"({"b": 2, "a": "x"})", "map[a:x b:2]"},
      {R"({"k": {"z": [1.5, 1000000.0], "y": null}})", "map[k:map[y:<nil> z:[1.5 1e+06]]]"},
  };
  for (const auto& [json, text] : cases) {
    EXPECT_EQ(TextForm(boost::json::parse(json)), text) << json;
  }
}

TEST(KorvoToJson, TableInfoAndRows) {
  korvo::TableInfo t;
  t.Name = "items";
  EXPECT_EQ(boost::json::serialize(korvo::ToJson(t)), R"({"name":"items","columns":null})");
  t.Columns = korvo::ColumnMap{{"label", "varchar(20)"}, {"id", "integer"}};
  EXPECT_EQ(boost::json::serialize(korvo::ToJson(t)),
            R"j({"name":"items","columns":{"id":"integer","label":"varchar(20)"}})j");

  EXPECT_TRUE(korvo::ToJson(korvo::OptionalRows()).is_null());
  korvo::Rows rows(2);
  rows[0]["b"] = "2";
  rows[0]["a"] = "1";
  EXPECT_EQ(boost::json::serialize(korvo::ToJson(rows)), R"([{"a":"1","b":"2"},{}])");
}

}  // namespace
