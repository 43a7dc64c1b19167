/*
 * Checks two text helpers at their limits: trimming white space, including the Unicode kinds, and
 * parsing decimal integers over the full 64-bit range.
 */
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "korvo/text/text_internal.h"

namespace {

using korvo::internal::ParseDecimalInt;
using korvo::internal::TrimSpace;

TEST(KorvoTextUtil, TrimSpace) {
  // Only the ends are trimmed, so the space in "x y" stays. Many of these spaces take several
  // bytes in UTF-8, so they have to be recognized as whole characters.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\n\r\v\f x y \n", "x y"},
      {"\u00a0note\u3000", "note"},
      {"\u2028\u2029\u202f\u205f\u1680\u2000\u200a\u0085", ""},
      {"\u200b", "\u200b"},  // zero width space is no white space
      {"é", "é"},
      {"  padded  ", "padded"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TrimSpace(in), out) << in;
}

TEST(KorvoTextUtil, ParseDecimalInt) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(ParseDecimalInt("12", false), 12);
  EXPECT_EQ(ParseDecimalInt("-12", false), -12);
  EXPECT_EQ(ParseDecimalInt("+12", false), 12);
  EXPECT_EQ(ParseDecimalInt("9223372036854775807", false), kMax);
  EXPECT_EQ(ParseDecimalInt("-9223372036854775808", false), kMin);
  // The number is one above the maximum. With false as second argument that gives no value, with
  // true the nearest limit, in both directions.
  EXPECT_EQ(ParseDecimalInt("9223372036854775808", false), std::nullopt);
  EXPECT_EQ(ParseDecimalInt("9223372036854775808", true), kMax);
  EXPECT_EQ(ParseDecimalInt("-9223372036854775809", true), kMin);
  for (const char* bad : {"", "+", "1.5", "1e+06", " 1", "1 ", "0x1", "abc"}) {
    // Passing true shows that clamping is for numbers out of range only: malformed text,
    // surrounding spaces included, still gives no value.
    EXPECT_EQ(ParseDecimalInt(bad, true), std::nullopt) << bad;
  }
}

}  // namespace
