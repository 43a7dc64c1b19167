#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvo/pg.h"

namespace {

using Strings = std::vector<std::string>;

struct Case {
  std::string key;
  Strings columns;
  std::string restriction;
  Strings sortkeys;
  Strings dir;
  std::string statement;
};

TEST(KorvoBuildSelect, Statements) {
  korvo::TableInfo t;
  t.Name = "t";
  const Case cases[] = {
      {"", {"*"}, "", {}, {""}, "select * from t "},
      {"", {"id", "label"}, "", {""}, {""}, "select id,label from t "},
      {"",
       {"id", "label"},
       "id>5",
       {"label"},
       {"desc"},
       "select id,label from t where id>5 order by label desc"},
      {"", {"*"}, "", {"label", "id"}, {"asc"}, "select * from t order by label,id asc"},
      {"", {"password"}, "login = 'x'", {}, {""}, "select password from t where login = 'x' "},
      // An empty first sort key suppresses the clause; a trailing empty one
      // is kept (and rejected by the server).
      {"", {"*"}, "", {"", "id"}, {""}, "select * from t "},
      {"", {"*"}, "", {"id", ""}, {""}, "select * from t order by id, "},
      {"", {"*"}, "", {}, {"desc"}, "select * from t desc"},
      {"", {""}, "", {""}, {""}, "select  from t "},
      {"",
       {"Mixed", "lower(Name) AS n"},
       "A = 'B C'",
       {"N"},
       {"DESC"},
       "select Mixed,lower(Name) AS n from t where A = 'B C' order by N DESC"},
      // The key ends the column list; only the first direction counts; no
      // direction adds nothing.
      {"id", {"label"}, "", {}, {}, "select label,id from t"},
      {"id", {}, "", {}, {"asc", "desc"}, "select id from t asc"},
      {"id", {""}, "", {}, {}, "select ,id from t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(korvo::buildSelect(t, c.key, c.columns, c.restriction, c.sortkeys, c.dir),
              c.statement);
  }
}

}  // namespace
