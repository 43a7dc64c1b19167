// Pages and counts of streamed reads against a real PostgreSQL: the rows of
// LIMIT and OFFSET, the total handed over before the rows, the column names
// of a read without rows, and NULL cells told apart from the text "<nil>".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvo/pg.h"
#include "tests/support/pg_database.h"

namespace {

// What a read hands its sink, in order.
struct Record : korvo::RowSink {
  std::vector<std::string> events;
  std::optional<uint64_t> total;
  korvo::Error Rows(const korvo::RowBatch& batch) override {
    for (size_t i = 0; i < batch.Size(); ++i) {
      std::string row;
      for (std::string_view v : batch.Row(i)) {
        row += korvo::RowBatch::IsNull(v) ? "NULL" : "'" + std::string(v) + "'";
        row += ' ';
      }
      events.push_back("row " + row);
    }
    return korvo::Error();
  }
  korvo::Error Total(uint64_t n) override {
    total = n;
    events.push_back("total " + std::to_string(n));
    return korvo::Error();
  }
  korvo::Error NoRows(const std::vector<std::string>& columns) override {
    std::string names;
    for (const auto& c : columns) names += c + " ";
    events.push_back("no rows " + names);
    return korvo::Error();
  }
};

class KorvoStreamPage : public ::testing::Test {
 protected:
  void SetUp() override {
    pg_.Exec(
        "CREATE TABLE p (id int, s text);"
        "INSERT INTO p VALUES (1, 'a'), (2, NULL), (3, '<nil>'), (4, '')");
  }
  Record Read(const std::string& restriction, korvo::ReadPage page) {
    Record r;
    korvo::Error err =
        db_.Table("p").StreamAssociativeArray({"id", "s"}, restriction, {"id"}, "desc", page, r);
    EXPECT_FALSE(err) << err.text();
    return r;
  }
  testsupport::PgDatabase pg_;
  korvo::Db db_ = korvo::Open("postgres", pg_.params());
};

TEST_F(KorvoStreamPage, PagesCountsAndNulls) {
  struct Case {
    std::string restriction;
    korvo::ReadPage page;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"", {}, {"row '4' '' ", "row '3' '<nil>' ", "row '2' NULL ", "row '1' 'a' "}},
      {"", {2, 1, false}, {"row '3' '<nil>' ", "row '2' NULL "}},
      {"", {2, 1, true}, {"total 4", "row '3' '<nil>' ", "row '2' NULL "}},
      {"id > 1", {{}, 5, true}, {"total 3", "no rows id s "}},
      {"id > 1", {0, {}, false}, {"no rows id s "}},
      {"false", {{}, {}, true}, {"total 0", "no rows id s "}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.restriction, c.page).events, c.events) << c.restriction;
  }
}

TEST_F(KorvoStreamPage, AFailedCountFailsTheRead) {
  Record r;
  korvo::Error err =
      db_.Table("p").StreamAssociativeArray({"nosuch"}, "", {}, "", {{}, {}, true}, r);
  EXPECT_TRUE(err);
  EXPECT_TRUE(r.events.empty());
  // The handle is fine afterwards.
  EXPECT_EQ(Read("id = 1", {{}, {}, true}).events,
            (std::vector<std::string>{"total 1", "row '1' 'a' "}));
}

}  // namespace
