// buildLinks: links from column names ending in "_id". It only builds: the
// table names on standard output are GenerateTemplate's (tests/pg).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvo/template/template.h"

namespace {

korvo::TableInfo MakeTable(std::string name, std::vector<std::string> columns) {
  korvo::TableInfo table;
  table.Name = std::move(name);
  table.Columns.emplace();
  for (std::string& column : columns) (*table.Columns)[column] = "integer";
  return table;
}

std::vector<std::string> Destinations(const std::vector<korvo::Link>& links) {
  std::vector<std::string> out;
  for (const korvo::Link& link : links) out.push_back(link.Destination);
  return out;
}

TEST(BuildLinksTest, DestinationIsThePieceBeforeTheLastUnderscore) {
  struct Case {
    std::string column;
    std::vector<std::string> destinations;
  };
  const std::vector<Case> cases = {
      {"owner_id", {"owner"}}, {"main_owner_id", {"owner"}},
      {"a_b_c_id", {"c"}},     {"_id", {""}},
      {"x__id", {""}},         {"id_id", {"id"}},
      {"owner_id_id", {"id"}}, {"id", {}},
      {"ownerid", {}},         {"Owner_ID", {}},
      {"owner_Id", {}},        {"owner_id_", {}},
      {"owner_idx", {}},
  };
  for (const Case& c : cases) {
    const auto links = korvo::buildLinks({MakeTable("invoice", {c.column})});
    EXPECT_EQ(Destinations(links), c.destinations) << c.column;
    for (const korvo::Link& link : links) {
      EXPECT_EQ(link.Source, "invoice") << c.column;
    }
  }
}

TEST(BuildLinksTest, KeepsDuplicatesAndSelfLinksAndWritesNothing) {
  const std::vector<korvo::TableInfo> tables = {
      MakeTable("invoice", {"id", "main_owner_id", "owner_id"}),
      MakeTable("no_columns", {}),
      MakeTable("node", {"node_id"}),
  };
  testing::internal::CaptureStdout();
  const auto links = korvo::buildLinks(tables);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(out, "");
  // This one has to stop the test, because the lines below index three elements. Both invoice
  // columns lead to owner and are not merged, "id" gives nothing, and node links to itself.
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].Source, "invoice");
  EXPECT_EQ(links[0].Destination, "owner");
  EXPECT_EQ(links[1].Source, "invoice");
  EXPECT_EQ(links[1].Destination, "owner");
  EXPECT_EQ(links[2].Source, "node");
  EXPECT_EQ(links[2].Destination, "node");
}

TEST(BuildLinksTest, TableWithoutColumnMapHasNoLinks) {
  korvo::TableInfo undescribed;
  undescribed.Name = "plain";
  EXPECT_TRUE(korvo::buildLinks({undescribed}).empty());
}

}  // namespace
