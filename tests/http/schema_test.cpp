// GET /v1/s/ and GET /v1/s/:table end to end.
#include <gtest/gtest.h>

#include "tests/support/service.h"

namespace {

using testsupport::Json;
using testsupport::Service;

// Creates tables straight in the database and checks how the two schema routes report them as
// JSON, including the null, error and indented forms. Most tests start without dbuser, so that a
// table list holds just what they created; the last one needs an account to log in, keeps dbuser
// and therefore expects it in the list.
TEST(SchemaRoutes, ListsTablesByNameWithOrWithoutSlash) {
  Service s(testsupport::WithoutDbuser());
  // b is made first, so the expected order shows sorting by name and not by creation.
  s.db().Exec("CREATE TABLE b (x int); CREATE TABLE a (y int)");
  auto r = s.client().Get("/v1/s/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body, R"([{"name":"a"},{"name":"b"}])");
  EXPECT_EQ(s.client().Get("/v1/s").body, r.body);
}

TEST(SchemaRoutes, EmptySchemaIsNull) {
  Service s(testsupport::WithoutDbuser());
  auto r = s.client().Get("/v1/s/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
}

TEST(SchemaRoutes, DescribesOneTable) {
  Service s(testsupport::WithoutDbuser());
  s.db().Exec(
      "CREATE TABLE users (label varchar(80), id serial primary key);"
      "COMMENT ON COLUMN users.label IS 'shown <name> & \"title\"'");
  auto r = s.client().Get("/v1/s/users");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(
      r.body,
      R"({"name":"users","columns":{"id":"integer","label":"varchar(80)|shown \u003cname\u003e \u0026 \"title\""}})");
}

TEST(SchemaRoutes, DevModeIndentsByTwoBlanks) {
  Service s(testsupport::WithoutDbuser("dev"));
  s.db().Exec("CREATE TABLE a (id int)");
  EXPECT_EQ(s.client().Get("/v1/s/").body, "[\n  {\n    \"name\": \"a\"\n  }\n]");
}

TEST(SchemaRoutes, UnknownTableIsErrorObjectWithStatus200) {
  Service s(testsupport::WithoutDbuser());
  auto r = s.client().Get("/v1/s/nosuchtable");
  EXPECT_EQ(r.status, 200);
  auto v = Json(r);
  ASSERT_TRUE(v.is_object()) << r.body;
  EXPECT_EQ(v.as_object().size(), 1u);
  EXPECT_NE(std::string(v.at("error").as_string()).find("nosuchtable"), std::string::npos);
  EXPECT_TRUE(s.server().WaitForOutput("{\"level\":\"error\",\"time\":\""));
}

TEST(SchemaRoutes, UnreachableDatabaseIsErrorObjectAndOneLogLineEach) {
  Service s(testsupport::Unreachable());
  for (const char* path : {"/v1/s/", "/v1/s/users"}) {
    auto r = s.client().Get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_TRUE(Json(r).is_object()) << r.body;
    EXPECT_TRUE(Json(r).as_object().contains("error")) << r.body;
  }
  std::string err = s.server().Stderr();
  size_t lines = 0;
  for (size_t at = 0; (at = err.find("{\"level\":\"error\"", at)) != std::string::npos; ++at) {
    ++lines;
  }
  // One line for each of the two paths; logging the same failure twice would raise the count.
  EXPECT_EQ(lines, 2u) << err;
}

TEST(SchemaRoutes, AnswerTheSameWithASession) {
  Service s;
  s.db().Exec("CREATE TABLE t (id int)");
  std::string before = s.client().Get("/v1/s/").body;
  s.LoggedIn();
  EXPECT_EQ(s.client().Get("/v1/s/").body, before);
  EXPECT_EQ(before, R"([{"name":"dbuser"},{"name":"t"}])");
}

}  // namespace
