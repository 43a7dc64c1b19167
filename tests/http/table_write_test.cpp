// PUT and DELETE /v1/t/:table (and their POST forms) end to end.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/service.h"

namespace {

using testsupport::Json;
using testsupport::Service;

class TableWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    s_.db().Exec(
        "CREATE TABLE items (id bigserial primary key, label varchar(80), "
        "qty integer, price numeric, seen timestamp, ok boolean)");
    s_.LoggedIn();
  }
  testsupport::HttpResponse Put(const std::string& body, const std::string& table = "items") {
    return s_.client().Request("PUT", "/v1/t/" + table, body);
  }
  testsupport::HttpResponse Delete(const std::string& body, const std::string& table = "items") {
    return s_.client().Request("DELETE", "/v1/t/" + table, body);
  }
  std::string Row(const std::string& id) {
    auto rows = s_.db().Column(
        "SELECT concat_ws('|', label, qty, price, seen, ok) FROM items WHERE id = " + id);
    return rows.empty() ? "<none>" : rows[0];
  }
  Service s_;
};

TEST_F(TableWrites, InsertThenUpdate) {
  auto r = Put(
      R"({"label":"O'Brien \\ red","qty":1234567,"price":2.5,"seen":"2022-05-17 08:30:00","ok":true})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"uid":1})");
  EXPECT_EQ(Row("1"), "O'Brien \\ red|1234567|2.5|2022-05-17 08:30:00|t");

  r = Put(R"({"id":1,"label":"blue","qty":"12"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"uid":1})");
  EXPECT_EQ(Row("1"), "blue|12|2.5|2022-05-17 08:30:00|t");

  // An id that matches no row changes nothing and is no error.
  r = Put(R"({"id":7,"label":"green"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"uid":7})");
  EXPECT_EQ(s_.db().Scalar("SELECT count(*) FROM items"), "1");
}

TEST_F(TableWrites, LargeIntegerIdsReachTheRightRow) {
  s_.db().Exec(
      "INSERT INTO items(id, label) VALUES (9007199254740993, 'a'), (9007199254740992, 'b')");
  auto r = Put(R"({"id":9007199254740993,"label":"changed"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"uid":9007199254740993})");
  EXPECT_EQ(Row("9007199254740993"), "changed");
  EXPECT_EQ(Row("9007199254740992"), "b");
}

TEST_F(TableWrites, FailuresAnswer400WithTheId) {
  struct Case {
    std::string body;
    std::string table;
    std::string answer;
  };
  // The answer repeats the id from the body, or -1 if there was none. {"id":7} fails because it
  // leaves no column to set.
  const Case cases[] = {
      {R"({"label":"x"})", "nosuch", R"({"uid":-1})"},
      {R"({"id":7})", "items", R"({"uid":7})"},
      {R"({"nocolumn":1})", "items", R"({"uid":-1})"},
      {R"({"qty":"many"})", "items", R"({"uid":-1})"},
      {"[1,2]", "items", R"({"uid":-1})"},
      {"{}", "items", R"({"uid":-1})"},
      {"not json", "items", R"({"uid":-1})"},
  };
  for (const auto& c : cases) {
    auto r = Put(c.body, c.table);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  EXPECT_EQ(s_.db().Scalar("SELECT count(*) FROM items"), "0");
}

TEST_F(TableWrites, RecordLineIsWrittenBeforeTheDatabaseIsTouched) {
  Put(R"({"label":"red","id":7,"n":null,"l":[1,"a"],"o":{"b":1000000.0,"a":true}})", "nosuch");
  EXPECT_TRUE(
      s_.server().WaitForOutput("map[id:7 l:[1 a] label:red n:<nil> o:map[a:true b:1e+06]]\n"))
      << s_.server().Stderr();
  for (const char* body : {"[1,2]", "{}", "{broken"}) {
    Put(body);
    Delete(body);
  }
  std::string err = s_.server().Stderr();
  size_t empty = 0;
  for (size_t at = 0; (at = err.find("map[]\n", at)) != std::string::npos; ++at) ++empty;
  EXPECT_EQ(empty, 6u) << err;
}

TEST_F(TableWrites, DeleteAnswers) {
  s_.db().Exec("INSERT INTO items(label) VALUES ('a'), ('b')");
  auto r = Delete(R"({"id":1,"label":"ignored"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"("delete success!")");
  EXPECT_EQ(s_.db().Scalar("SELECT count(*) FROM items"), "1");
  // No such row: still a success.
  EXPECT_EQ(Delete(R"({"id":99})").body, R"("delete success!")");
  // A statement that fails is reported.
  for (const char* body : {R"({"id":1})", R"({})"}) {
    // The second character tells the bodies apart: {} goes to items and fails for want of an id,
    // the other fails because its table is missing.
    r = Delete(body, body[1] == '}' ? "items" : "nosuch");
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_TRUE(Json(r).as_object().contains("error")) << r.body;
  }
}

TEST_F(TableWrites, MethodOverrideOfPost) {
  auto r = s_.client().Post("/v1/t/items?_method=PUT", R"({"label":"x"})");
  EXPECT_EQ(r.body, R"({"uid":1})");
  r = s_.client().Post("/v1/t/items?_method=DELETE", R"({"id":1})");
  EXPECT_EQ(r.body, R"("delete success!")");
  EXPECT_EQ(s_.db().Scalar("SELECT count(*) FROM items"), "0");
  // Only these exact capitals override.
  r = s_.client().Post("/v1/t/items?_method=delete", R"({"columns":"id"})");
  // The request stayed a POST read, and the table was emptied above, so the answer is null.
  EXPECT_EQ(r.body, "null");
  r = s_.client().Post("/v1/l/login?_method=PUT", "{}");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.body, "Method Not Allowed");
}

}  // namespace
