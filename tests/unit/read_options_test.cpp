// The pieces of a table read taken from the request, the page appended to a
// statement and its count, and the codings and CSV fields: pure functions,
// as tables of cases.
#include <string>

#include <gtest/gtest.h>

#include "controllers/read_options.h"
#include "json/csv_writer.h"
#include "korvo/pg.h"
#include "web/http/compression.h"

namespace {

using controllers::RowFormat;

TEST(ReadOptions, PreferredFormat) {
  struct Case {
    const char* accept;
    RowFormat format;
  } cases[] = {
      {"", RowFormat::kJson},
      {"text/csv", RowFormat::kCsv},
      {" text/csv ; charset=utf-8", RowFormat::kCsv},
      {"application/x-ndjson", RowFormat::kNdjson},
      {"*/*", RowFormat::kJson},
      {"text/*", RowFormat::kJson},
      {"text/html, image/png", RowFormat::kJson},
      {"text/csv;q=0.5, */*;q=0.6", RowFormat::kJson},
      {"text/csv;q=0.7, */*;q=0.6", RowFormat::kCsv},
      {"text/csv;q=bad", RowFormat::kJson},
      {"text/csv;q=2", RowFormat::kJson},
      {"application/json;q=0, text/csv;q=0.1", RowFormat::kCsv},
      {",,text/csv,,", RowFormat::kCsv},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(controllers::PreferredFormat(c.accept), c.format) << c.accept;
  }
}

TEST(ReadOptions, PrefersExactCount) {
  EXPECT_TRUE(controllers::PrefersExactCount("count=exact"));
  EXPECT_TRUE(controllers::PrefersExactCount("return=minimal,  Count=Exact "));
  EXPECT_FALSE(controllers::PrefersExactCount(""));
  EXPECT_FALSE(controllers::PrefersExactCount("count=estimated"));
  EXPECT_FALSE(controllers::PrefersExactCount("count=exactly"));
}

TEST(ReadOptions, ContentRange) {
  struct Case {
    uint64_t total;
    std::optional<uint64_t> limit, offset;
    const char* range;
  } cases[] = {
      {3, {}, {}, "0-2/3"}, {3, 2, {}, "0-1/3"}, {3, 2, 2, "2-2/3"},  {3, {}, 3, "*/3"},
      {3, 0, {}, "*/3"},    {0, {}, {}, "*/0"},  {3, 10, 1, "1-2/3"}, {1, 1, 0, "0-0/1"},
  };
  for (const auto& c : cases) {
    korvo::ReadPage page{c.limit, c.offset, true};
    EXPECT_EQ(controllers::ContentRange(c.total, page), c.range) << c.range;
  }
}

TEST(ReadPage, AppendedAfterEverythingAndCountedWithoutSort) {
  korvo::TableInfo t;
  t.Name = "t";
  std::string base = korvo::buildSelect(t, "", {"id"}, "id>1", {"id"}, {"desc"});
  EXPECT_EQ(korvo::AppendPage(base, {}), base);
  EXPECT_EQ(korvo::AppendPage(base, {5, {}, false}), base + " limit 5");
  EXPECT_EQ(korvo::AppendPage(base, {{}, 7, true}), base + " offset 7");
  EXPECT_EQ(korvo::AppendPage(base, {0, 9223372036854775807ULL, false}),
            base + " limit 0 offset 9223372036854775807");
  EXPECT_EQ(korvo::buildCount(t, {"id", "label"}, "id>1"),
            "select count(*) from (select id,label from t where id>1) as counted");
  EXPECT_EQ(korvo::buildCount(t, {"*"}, ""), "select count(*) from (select * from t) as counted");
}

TEST(Compression, ChooseCoding) {
  struct Case {
    const char* accept;
    web::Coding coding;
  } cases[] = {
      {"", web::Coding::kIdentity},
      {"gzip", web::Coding::kGzip},
      {"zstd", web::Coding::kZstd},
      {"gzip, zstd", web::Coding::kZstd},
      {"zstd;q=0.5, gzip", web::Coding::kGzip},
      {"*", web::Coding::kZstd},
      {"*;q=0", web::Coding::kIdentity},
      {"gzip;q=0", web::Coding::kIdentity},
      {"br", web::Coding::kIdentity},
      {"zstd;q=0, *", web::Coding::kGzip},
      {"gzip;q=x", web::Coding::kIdentity},
  };
  for (const auto& c : cases) EXPECT_EQ(web::ChooseCoding(c.accept), c.coding) << c.accept;
}

TEST(Compression, CompressibleTypes) {
  for (const char* t :
       {"application/json; charset=utf-8", "text/csv; charset=utf-8", "application/x-ndjson",
        "text/html", "application/javascript", "image/svg+xml", "application/problem+json"}) {
    EXPECT_TRUE(web::CompressibleType(t)) << t;
  }
  for (const char* t : {"image/png", "application/zip", "application/gzip", "font/woff2",
                        "application/octet-stream", "video/mp4", ""}) {
    EXPECT_FALSE(web::CompressibleType(t)) << t;
  }
}

TEST(CsvWriter, QuotesOnlyWhatItMust) {
  struct Case {
    const char* text;
    const char* field;
  } cases[] = {
      {"plain", "plain"},     {"", "\"\""},         {"a,b", "\"a,b\""},
      {"a\"b", "\"a\"\"b\""}, {"a\rb", "\"a\rb\""}, {"a\nb", "\"a\nb\""},
      {" a ", " a "},         {"<nil>", "<nil>"},   {"\"", "\"\"\"\""},
  };
  for (const auto& c : cases) {
    jsonio::OutBuffer out;
    jsonio::AppendCsvField(out, c.text);
    EXPECT_EQ(out.View(), c.field) << c.text;
  }
}

}  // namespace
