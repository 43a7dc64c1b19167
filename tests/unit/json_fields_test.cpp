// Reading records of string fields without building the body: the same
// fields as the whole value would give, and the bound on what is held.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controllers/common.h"
#include "json/decode_bound.h"
#include "json/fields.h"
#include "json/lenient.h"

namespace {

using jsonio::DecodeBound;

// What the fields were before: the whole value, then a lookup per name.
std::vector<std::string> Whole(const std::string& text) {
  boost::json::value v = jsonio::ParseLenient(text);
  return {jsonio::StringField(v, "login"), jsonio::StringField(v, "password")};
}

std::vector<std::string> Streamed(const std::string& text) {
  DecodeBound bound(text.size());
  return jsonio::StringFields(text, {"login", "password"}, bound);
}

TEST(StringFields, GiveWhatTheWholeValueGives) {
  const std::string cases[] = {
      R"({"login":"ann","password":"pw"})",
      R"({"LOGIN":"ann","Password":"pw","x":[{"login":"inner"}]})",
      // A repeated key keeps the place of its first occurrence and its last
      // value; among keys that differ in case the last place wins.
      R"({"Login":"a","login":"b","Login":"c"})",
      R"({"login":"a","LOGIN":"b","login":"c"})",
      R"({"login":"a","login":5})",
      R"({"login":"a","LOGIN":5})",
      R"({"login":5,"LOGIN":"b","login":"c"})",
      R"({"login":"a\u0041\n","password":"\ud83d\udd13"})",
      R"({"log\u0069n":"escaped key"})",
      R"({"loginx":"a","logi":"b","password":{"a":"b"}})",
      R"(  {"login" : "ann" }  )",
      R"({"login":"ann"} x)",
      R"({"login":"ann",})",
      R"({"login":"ann")",
      R"(["login","ann"])",
      R"("login")",
      "",
      "null",
      "{}",
      R"({"login":"\ud800"})",
      "{\"login\":\"\xff\"}",
      R"({"login":"ann","n":1e400,"m":-0.0,"big":123456789012345678901234567890})",
      "{\"login\":\"a\",\"deep\":" + std::string(1001, '[') + std::string(1001, ']') + "}",
      "{\"login\":\"a\",\"deep\":" + std::string(999, '[') + std::string(999, ']') + "}",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(Streamed(text), Whole(text)) << text;
  }
}

TEST(StringFields, SkipWhatTheRecordDoesNotKeep) {
  // Zeros would take 16 bytes or more each as values: skipped, they take none.
  std::string zeros = "[0";
  for (int i = 0; i < 1'000'000; ++i) zeros += ",0";
  zeros += "]";
  const std::string text = R"({"junk":)" + zeros + R"(,"login":"ann","password":"pw"})";
  DecodeBound bound(0);  // only the slack: far less than the zeros as values
  EXPECT_EQ(jsonio::StringFields(text, {"login", "password"}, bound),
            (std::vector<std::string>{"ann", "pw"}));
  DecodeBound top(zeros.size());
  EXPECT_EQ(jsonio::StringFields(zeros, {"login"}, top), std::vector<std::string>{""});
}

TEST(DecodeBound, RefusesPastTwiceTheBodyAndWhatTheChargeRefuses) {
  const std::string big(3 << 20, 'x');
  const std::string text = R"({"login":"ann","password":")" + big + R"("})";
  const struct {
    const char* name;
    uint64_t budget;  // what the charge grants, in all
    bool whole;
  } cases[] = {
      {"the charge grants the copy", 8u << 20, true},
      {"the charge refuses the copy", 1u << 20, false},
  };
  for (const auto& c : cases) {
    uint64_t granted = 0;
    DecodeBound bound(text.size(), [&](uint64_t more) {
      if (granted + more > c.budget) return false;
      granted += more;
      return true;
    });
    auto f = jsonio::StringFields(text, {"login", "password"}, bound);
    EXPECT_EQ(f[0], c.whole ? "ann" : "") << c.name;
    EXPECT_EQ(f[1].size(), c.whole ? big.size() : 0u) << c.name;
  }
}

TEST(DecodeRecord, KeepsEveryKeyWithinTwiceTheBody) {
  std::string numbers = "[";
  for (int i = 0; i < 300'000; ++i) numbers += "1,";
  numbers += "1]";
  const struct {
    std::string body;
    size_t keys;
  } cases[] = {
      {R"({"label":"red","qty":1,"doc":{"a":[1,2]}})", 3},
      // A string costs its own bytes: within the bound however long.
      {R"({"label":")" + std::string(4 << 20, 'r') + R"("})", 1},
      // 2 bytes of text make a value of 16 bytes or more: past the bound.
      {R"({"label":"red","doc":)" + numbers + "}", 0},
  };
  for (const auto& c : cases) {
    korvo::AssRow record = controllers::DecodeRecord(c.body);
    EXPECT_EQ(record.size(), c.keys) << c.body.substr(0, 60);
  }
  korvo::AssRow kept = controllers::DecodeRecord(R"({"doc":{"a":[1, 2]},"n":1.50,"s":"x"})");
  EXPECT_EQ(kept.json_text.at("doc"), R"({"a":[1, 2]})");
  EXPECT_EQ(kept.json_text.at("n"), "1.50");
  EXPECT_EQ(kept.json_text.count("s"), 0u);
}

}  // namespace
