/*
 * Quote doubles single quotes and backslashes; a backslash also brings the prefix blank and E,
 * without which PostgreSQL's standard strings would keep both backslashes.
 */
#include <string>

#include <gtest/gtest.h>

#include "korvo/pg.h"

namespace {

TEST(KorvoQuote, Literals) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"O'Brien", "'O''Brien'"},
      {"''", "''''''"},
      {R"(a\b)", R"( E'a\\b')"},
      {R"(it's a\b)", R"( E'it''s a\\b')"},
      {R"(\\)", R"( E'\\\\')"},
      {"Grüße; DROP", "'Grüße; DROP'"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(korvo::Quote(in), out) << in;
}

}  // namespace
