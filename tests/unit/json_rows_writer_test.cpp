// The row-by-row writer gives the text the whole-value writer gives for the
// same rows.
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "json/csv_writer.h"
#include "json/ndjson_writer.h"
#include "json/rows_writer.h"
#include "json/writer.h"

namespace {

using Row = std::vector<std::string>;

// Each row holds one value per key, in the order of the keys.
struct Case {
  const char* name;
  std::vector<std::string> keys;
  std::vector<Row> rows;
};

// Builds the expected text through a complete JSON value. No rows means null, not [], so that case
// is taken before the array is built.
std::string Whole(const Case& c, const std::string& indent) {
  if (c.rows.empty()) return jsonio::Write(nullptr, {indent});
  boost::json::array a;
  for (const Row& r : c.rows) {
    boost::json::object o;
    for (size_t i = 0; i < c.keys.size(); ++i) o.emplace(c.keys[i], r[i]);
    a.push_back(std::move(o));
  }
  return jsonio::Write(a, {indent});
}

// The writer needs its keys before the first row and Finish after the last one. With no rows the
// loop does not run, so the whole text, null, has to come from Finish.
std::string Streamed(const Case& c, const std::string& indent) {
  jsonio::RowsWriter w({indent});
  w.SetKeys(c.keys);
  std::string out;
  for (const Row& r : c.rows) {
    // The views point into r, which outlives the AppendRow call.
    std::vector<std::string_view> values(r.begin(), r.end());
    w.AppendRow(out, values);
  }
  w.Finish(out);
  return out;
}

TEST(RowsWriter, SameTextAsTheWholeValue) {
  std::string long_text(70000, 'x');
  const Case cases[] = {
      {"no rows", {"id"}, {}},
      {"one row", {"id", "label"}, {{"1", "red"}}},
      {"rows without columns", {}, {{}, {}}},
      {"escapes", {"a<b", "q\"k"}, {{"<script>&\"\\\n\t\x01", "\x7f"}}},
      {"non-ASCII and separators", {"é"}, {{"ünï \u2028 \u2029 日本 \xff\xfe"}}},
      {"many rows, long value", {"id", "v"}, {{"1", long_text}, {"2", ""}, {"3", "<nil>"}}},
      // Values up to 4096 bytes share the room made for their row; longer
      // ones are written on their own.
      {"values about the long limit",
       {"a", "b", "c"},
       {{std::string(4096, '<'), std::string(4097, '&'), "x"},
        {"y", std::string(4095, '\x01') + "\xc3\xa9", std::string(4098, 'z')}}},
  };
  for (const Case& c : cases) {
    for (const std::string indent : {"", "  "}) {
      EXPECT_EQ(Streamed(c, indent), Whole(c, indent)) << c.name << " indent=\"" << indent << '"';
    }
  }
}

// Keys and values of every short length (they are copied in pieces that may
// overlap): each NDJSON line is the compact object of its row, and the JSON
// array the whole value.
TEST(RowsWriter, ShortKeysAndValuesOfEveryLength) {
  std::vector<std::string> keys;
  Row row;
  for (size_t n = 0; n <= 20; ++n) {
    keys.push_back("k" + std::string(n, static_cast<char>('a' + n)));
    row.push_back(std::string(n, static_cast<char>('A' + n)) + (n % 3 == 0 ? "<" : ""));
  }
  const Case c{"short", keys, {row, row}};
  EXPECT_EQ(Streamed(c, ""), Whole(c, ""));
  jsonio::NdjsonWriter nd;
  nd.SetKeys(keys);
  jsonio::OutBuffer out;
  std::vector<std::string_view> values(row.begin(), row.end());
  nd.AppendRow(out, values);
  boost::json::object o;
  for (size_t i = 0; i < keys.size(); ++i) o.emplace(keys[i], row[i]);
  EXPECT_EQ(out.View(), jsonio::Write(o) + "\n");
}

// A field is quoted when, wherever it stands, it holds a comma, a quote, CR
// or LF (quotes doubled); an empty text always is, a NULL never.
TEST(CsvWriter, QuotesWhereverTheByteStands) {
  const std::string plain = "abcdefghijklmnopqrstuvwxyz012345";
  for (char special : {',', '"', '\r', '\n'}) {
    for (size_t at = 0; at <= 33; ++at) {
      std::string text = plain.substr(0, at % plain.size()) + special + "tail";
      std::string inner;
      for (char c : text) {
        if (c == '"') inner += '"';
        inner += c;
      }
      jsonio::OutBuffer out;
      jsonio::AppendCsvField(out, text);
      ASSERT_EQ(out.View(), "\"" + inner + "\"") << at;
    }
  }
  for (size_t n = 1; n <= 40; ++n) {
    std::string text(n, 'x');
    text[n - 1] = ';';
    jsonio::OutBuffer out;
    jsonio::AppendCsvField(out, text);
    ASSERT_EQ(out.View(), text);
  }
  jsonio::OutBuffer row;
  const std::vector<std::string_view> values = {"a", "", "b,c", "\x01\xff"};
  jsonio::AppendCsvRow(row, values, [](std::string_view v) { return v == "a"; });
  EXPECT_EQ(row.View(), ",\"\",\"b,c\",\x01\xff\r\n");
}

}  // namespace
