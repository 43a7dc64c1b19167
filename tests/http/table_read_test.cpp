// The six read routes under /v1/t end to end, with a logged-in session.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/service.h"

namespace {

using testsupport::Json;
using testsupport::Service;

class TableReads : public ::testing::Test {
 protected:
  void SetUp() override {
    s_.db().Exec(
        "CREATE TABLE items (id serial primary key, label varchar(80));"
        "CREATE TABLE empty (id serial primary key, label text)");
    s_.LoggedIn();
  }
  void Fill() { s_.db().Exec("INSERT INTO items(label) VALUES ('red'), ('blue'), ('green')"); }
  testsupport::HttpResponse Get(const std::string& target) { return s_.client().Get(target); }
  testsupport::HttpResponse Post(const std::string& body) {
    return s_.client().Post("/v1/t/items", body);
  }
  Service s_;
};

TEST_F(TableReads, EmptyTableIsNullOnAllSixRoutes) {
  const char* targets[] = {"/v1/t/empty", "/v1/t/empty/id", "/v1/t/empty/id/id%3E0",
                           "/v1/t/empty/id/id%3E0/id", "/v1/t/empty/id/id%3E0/id/desc"};
  for (const char* t : targets) {
    auto r = Get(t);
    EXPECT_EQ(r.status, 200) << t;
    EXPECT_EQ(r.body, "null") << t;
  }
  auto r = s_.client().Post("/v1/t/empty", R"({"columns":"*"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
}

TEST_F(TableReads, EachRouteBuildsItsStatement) {
  Fill();
  struct Case {
    std::string target;
    std::string body;
  };
  // Sorted by label the ids would run 2, 3, 1. The key list ",label" answers 1, 2, 3, so a leading
  // empty key drops the sort, whereas a trailing comma fails in the next test.
  const Case cases[] = {
      {"/v1/t/items",
       R"([{"id":"1","label":"red"},{"id":"2","label":"blue"},{"id":"3","label":"green"}])"},
      {"/v1/t/items/label", R"([{"label":"red"},{"label":"blue"},{"label":"green"}])"},
      {"/v1/t/items/id,label/id%3E1", R"([{"id":"2","label":"blue"},{"id":"3","label":"green"}])"},
      {"/v1/t/items/label/id%3E0/label", R"([{"label":"blue"},{"label":"green"},{"label":"red"}])"},
      {"/v1/t/items/id/true/label/desc", R"([{"id":"1"},{"id":"3"},{"id":"2"}])"},
      {"/v1/t/items/id/true/,label", R"([{"id":"1"},{"id":"2"},{"id":"3"}])"},
      {"/v1/t/items/upper(label)%20AS%20u/id=2", R"([{"u":"BLUE"}])"},
  };
  for (const auto& c : cases) {
    auto r = Get(c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST_F(TableReads, FailedReadsAnswerTheErrorObject) {
  const char* targets[] = {"/v1/t/nosuch", "/v1/t/items/a,,b", "/v1/t/nosuch/a/true",
                           "/v1/t/items/id/true/label,", "/v1/t/items/id/true/label/sideways"};
  for (const char* t : targets) {
    auto r = Get(t);
    EXPECT_EQ(r.status, 200) << t;
    auto v = Json(r);
    ASSERT_TRUE(v.is_object()) << t << ": " << r.body;
    EXPECT_TRUE(v.as_object().contains("error")) << t;
  }
  // A direction without sort keys makes the statement fail.
  auto r = Post(R"({"direction":"desc"})");
  EXPECT_TRUE(Json(r).as_object().contains("error")) << r.body;
}

TEST_F(TableReads, RestrictionRoutePrintsTheRows) {
  Fill();
  Get("/v1/t/items/id,label/id%3C3");
  EXPECT_TRUE(s_.server().WaitForOutput("[map[id:1 label:red] map[id:2 label:blue]]\n"))
      << s_.server().Stdout();
  Get("/v1/t/nosuch/a/true");
  // The pattern starts with the bracket that ends the first read's line, so it matches only if the
  // failed read printed an empty list right after it.
  EXPECT_TRUE(s_.server().WaitForOutput("]\n[]\n")) << s_.server().Stdout();
}

TEST_F(TableReads, PostReadsTheBodyLeniently) {
  Fill();
  EXPECT_EQ(
      Post(
          R"({"COLUMNS":"label","Restriction":"id<3","sortkeys":"label","direction":"desc","table":"empty","x":1})")
          .body,
      R"([{"label":"red"},{"label":"blue"}])");
  // An empty select list: one empty object per row.
  EXPECT_EQ(Post("{}").body, "[{},{},{}]");
  EXPECT_EQ(Post("not json").body, "[{},{},{}]");
}

TEST_F(TableReads, ReadsCannotChangeData) {
  Fill();
  auto r = Get("/v1/t/items/id/id=1;DELETE%20FROM%20items");
  EXPECT_TRUE(Json(r).as_object().contains("error")) << r.body;
  r = Get("/v1/t/items/id/nextval('items_id_seq')%3E0");
  EXPECT_TRUE(Json(r).as_object().contains("error")) << r.body;
  EXPECT_EQ(s_.db().Scalar("SELECT count(*) FROM items"), "3");
  // A sequence keeps its advance even when the statement fails later, so 4 here would show that
  // nextval had run.
  EXPECT_EQ(s_.db().Scalar("SELECT last_value FROM items_id_seq"), "3");
}

TEST(TableGuard, NeedsALoggedInSession) {
  Service s;
  s.db().Exec("CREATE TABLE items (id serial primary key)");
  for (const char* t : {"/v1/t/items", "/v1/t", "/v1/t/", "//v1//t//items//"}) {
    auto r = s.client().Get(t);
    EXPECT_EQ(r.status, 401) << t;
    EXPECT_EQ(r.body, "") << t;
  }
  // No route takes PATCH. Without a session the answer is 401 and with one it is 404, so the
  // session check comes before the route lookup.
  EXPECT_EQ(s.client().Request("PATCH", "/v1/t/items").status, 401);
  s.LoggedIn();
  EXPECT_EQ(s.client().Get("/v1/t/items").status, 200);
  EXPECT_EQ(s.client().Request("PATCH", "/v1/t/items").status, 404);
  EXPECT_EQ(s.client().Post("/v1/l/logout", "").status, 200);
  EXPECT_EQ(s.client().Get("/v1/t/items").status, 401);
}

}  // namespace
