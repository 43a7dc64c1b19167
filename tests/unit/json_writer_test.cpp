#include "json/writer.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "json/lenient.h"
#include "tests/reference/json_escapes.h"

namespace {

TEST(FormatFloat, ShortestTextWithExponentOutsideMinus4To5) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {5, "5"},
      {2.5, "2.5"},
      {123456, "123456"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-1.5, "-1.5"},
      {0, "0"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {123456.7, "123456.7"},
      {1.25e-7, "1.25e-07"},
      {9007199254740993.0, "9.007199254740992e+15"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonio::FormatFloat(c.value), c.text) << c.text;
  }
}

TEST(JsonWriter, EscapesForHtmlAndJavaScript) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"l\n\r\t", R"("l\n\r\t")"},
      {std::string("\x01", 1), R"("\u0001")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"caf\xc3\xa9 \xf0\x9f\x94\x93", "\"caf\xc3\xa9 \xf0\x9f\x94\x93\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},  // overlong encoding
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonio::Write(boost::json::value(c.in)), c.out);
  }
}

// Plain text is copied eight bytes at a time: a byte to escape must be found
// wherever it stands in the text, also past the pieces long texts are
// escaped in, and the three writers must agree.
TEST(JsonWriter, EscapesWhereverTheByteStands) {
  std::vector<std::string> units;
  // Built by count and character, because a C string would lose the unit that is a zero byte.
  for (int c = 0; c < 0x20; ++c) units.emplace_back(1, static_cast<char>(c));
  for (const char* u : {"\"", "\\", "<", ">", "&", "\x7f", "\xc3\xa9", "\xe2\x80\xa8",
                        "\xe2\x80\xa9", "\xf0\x9f\x94\x93", "\xff", "\x80"}) {
    units.emplace_back(u);
  }
  // None of these 38 characters needs an escape, and being ASCII they cannot join a stray byte of
  // a unit into a valid sequence.
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789 ~";
  std::vector<size_t> positions;
  // Positions 0 to 17 put the unit at every offset of two eight-byte steps and just past them.
  for (size_t i = 0; i <= 17; ++i) positions.push_back(i);
  // These straddle 4096: a three-byte unit starting at 4095 has bytes on both sides of it.
  for (size_t i = 4090; i <= 4100; ++i) positions.push_back(i);
  for (const std::string& u : units) {
    // The unit's own escape is taken from Write with the quotes cut off, so this test proves that
    // the position does not matter, not that the escape is right; the test above does that.
    std::string alone = jsonio::Write(boost::json::value(u));
    std::string escaped = alone.substr(1, alone.size() - 2);
    for (size_t at : positions) {
      for (size_t after : {0, 1, 7, 8, 9, 30}) {
        std::string before_text, after_text;
        while (before_text.size() < at) before_text += plain[before_text.size() % plain.size()];
        while (after_text.size() < after) after_text += plain[after_text.size() % plain.size()];
        std::string text = before_text + u + after_text;
        std::string want = "\"" + before_text + escaped + after_text + "\"";

        // The leading x shows that AppendString adds to what is there instead of replacing it.
        std::string out = "x";
        jsonio::AppendString(out, text);
        ASSERT_EQ(out, "x" + want) << "unit " << escaped << " at " << at << " + " << after;

        jsonio::OutBuffer buffer;
        buffer.Append("x");
        jsonio::AppendString(buffer, text);
        ASSERT_EQ(buffer.View(), "x" + want) << "unit " << escaped << " at " << at;

        // WriteString is given no size, so the room must hold the longest possible result, quotes
        // included. The returned end marks what was written; the bytes after it are unused room
        // and are left out of the comparison.
        std::string room(jsonio::StringBound(text), '\0');
        char* end = jsonio::WriteString(room.data(), text);
        ASSERT_EQ(std::string_view(room.data(), static_cast<size_t>(end - room.data())), want);
      }
    }
  }
}

// Texts of every length up to a few blocks, made of plain runs and every
// class of byte (escaped, control, DEL, UTF-8 of each length, the line
// separators, invalid and truncated sequences), as the three writers write
// them.
TEST(JsonWriter, AgreesWithTheByteWiseReference) {
  const std::vector<std::string> units = {
      "a", "Z", "0", " ", "~", "abcdefgh", "label 12", "2026-01-01 00:01:00 +0000 UTC",
      "\"", "\\", "<", ">", "&", "\n", "\r", "\t", "\b", "\f", std::string(1, '\0'), "\x01",
      "\x1f", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x94\x93", "\xe2\x80\xa8",
      "\xe2\x80\xa9", "\xe2\x80\xa7", "\xff", "\x80", "\xc3", "\xe2\x80", "\xf0\x9f\x94",
      "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"};
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t length = next() % 70;
    // Mostly plain, as real values are, with a byte of another class here
    // and there.
    while (text.size() < length) {
      text += next() % 4 != 0 ? units[next() % 8] : units[next() % units.size()];
    }
    if (round % 2 == 1) text.resize(length);
    const std::string want = testref::ReferenceLiteral(text);

    std::string out = "x";
    jsonio::AppendString(out, text);
    ASSERT_EQ(out, "x" + want) << round;
    jsonio::OutBuffer buffer;
    jsonio::AppendString(buffer, text);
    ASSERT_EQ(buffer.View(), want) << round;
    std::string room(jsonio::StringBound(text), '\0');
    char* end = jsonio::WriteString(room.data(), text);
    ASSERT_EQ(std::string_view(room.data(), static_cast<size_t>(end - room.data())), want);
  }
}

TEST(JsonWriter, IndentsPerLevelAndKeepsMemberOrder) {
  boost::json::value v = {{"name", "t"},
                          {"columns", {{"a", "integer"}, {"b", "text"}}},
                          {"empty", boost::json::object()},
                          {"list", boost::json::array{1, 2.5, nullptr, true}},
                          {"none", boost::json::array()}};
  EXPECT_EQ(
      jsonio::Write(v),
      R"({"name":"t","columns":{"a":"integer","b":"text"},"empty":{},"list":[1,2.5,null,true],"none":[]})");
  EXPECT_EQ(jsonio::Write(v, {"  "}),
            "{\n  \"name\": \"t\",\n  \"columns\": {\n    \"a\": \"integer\",\n"
            "    \"b\": \"text\"\n  },\n  \"empty\": {},\n  \"list\": [\n    1,\n"
            "    2.5,\n    null,\n    true\n  ],\n  \"none\": []\n}");
  EXPECT_EQ(jsonio::Write(boost::json::array{boost::json::object{{"x", "1"}}}, {" "}),
            "[\n {\n  \"x\": \"1\"\n }\n]");
  EXPECT_EQ(jsonio::Write(nullptr), "null");
}

TEST(JsonWriter, NumbersInDocuments) {
  EXPECT_EQ(jsonio::Write(boost::json::value(int64_t{-9007199254740993})), "-9007199254740993");
  EXPECT_EQ(jsonio::Write(boost::json::value(uint64_t{18446744073709551615u})),
            "18446744073709551615");
  EXPECT_EQ(jsonio::Write(boost::json::value(1e20)), "100000000000000000000");
  EXPECT_EQ(jsonio::Write(boost::json::value(1e-7)), "1e-7");
}

TEST(Lenient, ParseAndCaseInsensitiveFields) {
  EXPECT_TRUE(jsonio::ParseLenient("{not json").is_null());
  EXPECT_TRUE(jsonio::ParseLenient("").is_null());
  EXPECT_TRUE(jsonio::ParseLenient("[1,2]").is_array());
  EXPECT_TRUE(jsonio::ParseLenient("9007199254740993").is_int64());
  boost::json::value v =
      jsonio::ParseLenient(R"({"LOGIN":"a","password":5,"Password":"p","login":"b","x":1})");
  EXPECT_EQ(jsonio::StringField(v, "login"), "b");
  EXPECT_EQ(jsonio::StringField(v, "password"), "p");
  EXPECT_EQ(jsonio::StringField(v, "missing"), "");
  EXPECT_EQ(jsonio::StringField(boost::json::value("s"), "login"), "");
  ASSERT_NE(jsonio::FindField(v, "X"), nullptr);
  EXPECT_EQ(jsonio::FindField(v, "X")->as_int64(), 1);
}

}  // namespace
