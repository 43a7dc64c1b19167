// The pure helpers of the controllers: list splitting and lenient bodies.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controllers/common.h"
#include "controllers/login.h"
#include "controllers/table.h"

namespace {

using controllers::SplitList;

// n commas give n+1 pieces, and blanks are not trimmed. Even an empty text gives one piece, so
// V{""} is a list holding one empty string, not an empty list.
TEST(SplitList, CutsAtEveryCommaAndKeepsEmptyPieces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitList(""), V{""});
  EXPECT_EQ(SplitList("a"), V{"a"});
  EXPECT_EQ(SplitList("a,,b"), (V{"a", "", "b"}));
  EXPECT_EQ(SplitList(",label"), (V{"", "label"}));
  EXPECT_EQ(SplitList("id, label "), (V{"id", " label "}));
  EXPECT_EQ(SplitList("a,"), (V{"a", ""}));
}

TEST(Bodies, DecodeLenientlyWithoutRegardToCase) {
  auto q = controllers::DecodeTableQuery(
      R"({"Columns":"a,b","RESTRICTION":"id>1","sortKeys":5,"direction":"desc","table":"t"})");
  EXPECT_EQ(q.Table, "t");
  EXPECT_EQ(q.Columns, "a,b");
  EXPECT_EQ(q.Restriction, "id>1");
  // A number where text is expected leaves that field empty without spoiling the others.
  EXPECT_EQ(q.Sortkeys, "");
  EXPECT_EQ(q.Direction, "desc");
  auto empty = controllers::DecodeTableQuery("[1,2]");
  // A body that is valid JSON but no object gives empty fields.
  EXPECT_EQ(empty.Columns + empty.Restriction + empty.Direction, "");

  auto c = controllers::DecodeCredential(R"({"LOGIN":"ann","Password":"pw","x":[]})");
  EXPECT_EQ(c.Login, "ann");
  EXPECT_EQ(c.Password, "pw");

  auto record = controllers::DecodeRecord(R"({"Label":"x","id":7,"label":null})");
  // Record keys, unlike the field names above, keep their case: "Label" and "label" are separate
  // entries, and the null one is counted too.
  ASSERT_EQ(record.size(), 3u);
  EXPECT_TRUE(record.at("id").is_int64());
  EXPECT_TRUE(controllers::DecodeRecord("[1]").empty());
  // Broken JSON gives the same empty record as a body of the wrong kind.
  EXPECT_TRUE(controllers::DecodeRecord("{").empty());
}

}  // namespace
