/*
 * Reads columns of an AssRow as string, integer and double. The getters report no error: a missing
 * column, a null or text that does not fit gives <nil> from GetString and 0 from the numeric
 * getters. A stored number is read as its text would be, which matters for large doubles.
 */
#include <cmath>
#include <limits>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "korvo/pg.h"

namespace {

using korvo::AssRow;
using korvo::Value;

TEST(KorvoGetters, String) {
  AssRow row{{"s", Value("abc")}, {"n", Value(nullptr)}, {"d", Value(2.5)}};
  EXPECT_EQ(row.GetString("s"), "abc");
  // Null and a missing column give the same text, so a caller cannot tell them apart here.
  EXPECT_EQ(row.GetString("n"), "<nil>");
  EXPECT_EQ(row.GetString("d"), "2.5");
  EXPECT_EQ(row.GetString("missing"), "<nil>");
}

TEST(KorvoGetters, Int) {
  // The whole text must be an optional sign and digits; 1.5 gives 0, not 1. Numbers out of range
  // stop at the nearest limit instead. The double 1000000.0 gives 0 because its text is 1e+06,
  // whereas 5.0 has the text 5.
  const std::pair<Value, int64_t> cases[] = {
      {Value("42"), 42},
      {Value("+7"), 7},
      {Value("-7"), -7},
      {Value("007"), 7},
      {Value("abc"), 0},
      {Value("<nil>"), 0},
      {Value(nullptr), 0},
      {Value(""), 0},
      {Value("-"), 0},
      {Value("1.5"), 0},
      {Value("1e+06"), 0},
      {Value(" 1"), 0},
      {Value(1000000.0), 0},
      {Value(int64_t{1234567}), 1234567},
      {Value(5.0), 5},
      {Value("9223372036854775807"), std::numeric_limits<int64_t>::max()},
      {Value("99999999999999999999"), std::numeric_limits<int64_t>::max()},
      {Value("-9223372036854775808"), std::numeric_limits<int64_t>::min()},
      {Value("-99999999999999999999"), std::numeric_limits<int64_t>::min()},
  };
  for (const auto& [value, expected] : cases) {
    AssRow row{{"c", value}};
    EXPECT_EQ(row.GetInt("c"), expected) << boost::json::serialize(value);
  }
  EXPECT_EQ(AssRow().GetInt("c"), 0);
}

TEST(KorvoGetters, Float) {
  // As with integers, trailing characters make the result 0, and so does hexadecimal. Overflow
  // gives infinity, and the spellings +Inf and -Inf are accepted.
  const std::pair<Value, double> cases[] = {
      {Value("1e+06"), 1000000},
      {Value("1.234567e+06"), 1234567},
      {Value("2.5"), 2.5},
      {Value("+2.5"), 2.5},
      {Value("-0.0001"), -0.0001},
      {Value("12"), 12},
      {Value("1E3"), 1000},
      {Value("abc"), 0},
      {Value("<nil>"), 0},
      {Value(""), 0},
      {Value("1.5x"), 0},
      {Value("0x10"), 0},
      {Value("--1"), 0},
      {Value("1e999"), std::numeric_limits<double>::infinity()},
      {Value("+Inf"), std::numeric_limits<double>::infinity()},
      {Value("-Inf"), -std::numeric_limits<double>::infinity()},
      {Value(1000000.0), 1000000},
      {Value(int64_t{7}), 7},
  };
  for (const auto& [value, expected] : cases) {
    AssRow row{{"c", value}};
    EXPECT_EQ(row.GetFloat("c"), expected) << boost::json::serialize(value);
  }
  // NaN is unequal to itself, so it cannot stand in the table above.
  EXPECT_TRUE(std::isnan(AssRow{{"c", Value("NaN")}}.GetFloat("c")));
  EXPECT_EQ(AssRow().GetFloat("c"), 0);
}

}  // namespace
