// The error code beside the text: its default, and the code and connection
// loss that an SQLSTATE stands for.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "korvo/sqlstate.h"

namespace {

using base::Code;

TEST(ErrorCodeTest, AnErrorWithoutACodeIsUnknownAndFailed) {
  EXPECT_EQ(base::Error().code(), Code::kOk);
  EXPECT_TRUE(base::Error().ok());
  EXPECT_EQ(base::Error("text").code(), Code::kUnknown);
  EXPECT_EQ(base::Error("text", "23505").code(), Code::kUnknown);
  EXPECT_EQ(base::Error("text", "23505").sqlstate(), "23505");
  // kOk given with a text would read as success: it counts as unknown.
  base::Error odd(Code::kOk, "text");
  EXPECT_TRUE(odd);
  EXPECT_EQ(odd.code(), Code::kUnknown);
  base::Error busy(Code::kBusy, "busy");
  EXPECT_TRUE(busy);
  EXPECT_FALSE(busy.ok());
  EXPECT_EQ(busy.code(), Code::kBusy);
  EXPECT_EQ(busy.text(), "busy");
}

TEST(ErrorCodeTest, EachSqlstateHasItsCode) {
  struct Case {
    const char* state;
    Code code;
  };
  const std::vector<Case> cases = {
      {"", Code::kUnavailable},    {"08006", Code::kUnavailable}, {"57P01", Code::kUnavailable},
      {"57014", Code::kCancelled}, {"23505", Code::kConflict},    {"23503", Code::kConflict},
      {"40001", Code::kConflict},  {"42P07", Code::kConflict},    {"42P01", Code::kNotFound},
      {"42703", Code::kNotFound},  {"26000", Code::kNotFound},    {"42601", Code::kInvalid},
      {"42501", Code::kInvalid},   {"22P02", Code::kInvalid},     {"25006", Code::kInvalid},
      {"53300", Code::kBusy},      {"53200", Code::kBusy},        {"XX000", Code::kInternal},
      {"P0001", Code::kUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(korvo::sqlstate::CodeOf(c.state), c.code) << c.state;
  }
}

TEST(ErrorCodeTest, ConnectionLostByItsSqlstate) {
  struct Case {
    const char* state;
    bool lost;
  };
  const std::vector<Case> cases = {
      {"", true},      {"08006", true},  {"08001", true},  {"57P01", true},  {"57P02", true},
      {"57P03", true}, {"57014", false}, {"23505", false}, {"42P01", false}, {"53300", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(korvo::ConnectionLost(base::Error("text", c.state)), c.lost) << c.state;
  }
}

}  // namespace
