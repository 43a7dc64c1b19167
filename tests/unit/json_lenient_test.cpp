// The lenient JSON reader: numbers read exactly, what cannot be decoded, and
// the members' own text.
#include <cmath>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "json/lenient.h"
#include "json/writer.h"

namespace {

using jsonio::ParseLenient;

// The table's literals are rounded by the compiler, and the reader must land on the very same
// double; a difference in the last bit fails. Whole numbers that fit neither 64-bit integer kind
// become doubles too: -18446744073709551616 is -2^64, far below INT64_MIN. Values too small for a
// double become zero but keep the double kind.
TEST(JsonLenient, NumbersAreTheNearestDouble) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"4.89e-21", 4.89e-21},
      {"5.57334e-27", 5.57334e-27},
      {"0.1", 0.1},
      {"3.14159", 3.14159},
      {"-2.5E+3", -2500.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"123456789012345678901234567890", 1.2345678901234568e+29},
      {"-18446744073709551616", -18446744073709551616.0},
      {"1e-400", 0.0},
      {"0.000000000000000000000000000000000000000000001e-300", 0.0},
  };
  for (const auto& c : cases) {
    boost::json::value v = ParseLenient(c.text);
    ASSERT_TRUE(v.is_double()) << c.text;
    EXPECT_EQ(v.get_double(), c.value) << c.text;
  }
  // -0.0 compares equal to 0.0, so the sign kept on underflow shows only through signbit.
  EXPECT_TRUE(std::signbit(ParseLenient("-1e-400").get_double()));
}

// The as_ accessors fail on another kind, so these lines check the kind along with the value.
TEST(JsonLenient, IntegersStayExact) {
  EXPECT_EQ(ParseLenient("9223372036854775807").as_int64(), INT64_MAX);
  EXPECT_EQ(ParseLenient("-9223372036854775808").as_int64(), INT64_MIN);
  EXPECT_EQ(ParseLenient("18446744073709551615").as_uint64(), UINT64_MAX);
  EXPECT_EQ(ParseLenient("1000000").as_int64(), 1000000);
}

// A number past about 1.798e308 becomes null in its own place and leaves its neighbours readable.
// The last case overflows by its 401 digits before the point, without any exponent.
TEST(JsonLenient, PastTheDoubleRangeIsNoValue) {
  const struct {
    std::string text;
    const char* written;
  } cases[] = {
      {"1e400", "null"},
      {"-1e400", "null"},
      {"[1, 1e309, 2.5]", "[1,null,2.5]"},
      {R"({"f":1e400,"label":"x"})", R"({"f":null,"label":"x"})"},
      {"1" + std::string(400, '0') + ".5", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonio::Write(ParseLenient(c.text)), c.written) << c.text;
  }
}

// Null also results from well-formed text holding null, so a caller cannot tell failure from that
// by the result alone.
TEST(JsonLenient, NotOneValueIsNull) {
  for (const char* text : {"", "{", "[1,]", "{} {}", "01", "1e", "nul", "\"\xff\""}) {
    EXPECT_TRUE(ParseLenient(text).is_null()) << text;
  }
  EXPECT_TRUE(ParseLenient(" {\"a\" : [true, null]} ").is_object());
}

TEST(JsonLenient, MemberTexts) {
  using Texts = std::map<std::string, std::string>;
  const struct {
    std::string text;
    Texts members;
  } cases[] = {
      {R"({"a": {"k": [1, 2]}, "b":"x\u00e9\"", "c" : 12345678901234567890123, "d":1.10})",
       {{"a", R"({"k": [1, 2]})"},
        {"b", R"("x\u00e9\"")"},
        {"c", "12345678901234567890123"},
        {"d", "1.10"}}},
      {R"({"s":"a}\"]","n":null,"t":true,"l":[{"x":"]"}, []]})",
       {{"s", R"("a}\"]")"}, {"n", "null"}, {"t", "true"}, {"l", R"([{"x":"]"}, []])"}}},
      {R"({"k\u0061":1,"ka":2})", {{"ka", "2"}}},
      {" { } ", {}},
      {"[1]", {}},
      {"5", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonio::MemberTexts(c.text), c.members) << c.text;
  }
}

}  // namespace
