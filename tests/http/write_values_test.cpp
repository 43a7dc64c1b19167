// What a PUT stores, column type by column type: JSON null, JSON values for
// json/jsonb columns, lists for array columns, numbers read exactly, and
// numbers no double holds.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/service.h"

namespace {

using testsupport::Json;
using testsupport::Service;

constexpr char kColumns[] =
    "id bigserial primary key, label varchar(80), code char(3), t text, n integer, "
    "b bigint, price numeric, f float8, ok boolean, d date, at timestamp, "
    "atz timestamptz, u uuid, data jsonb, doc json, tags text[], nums integer[], "
    "grid integer[][]";

// A row with every column set, for the updates.
constexpr char kFullRow[] =
    "INSERT INTO v(label, code, t, n, b, price, f, ok, d, at, atz, u, data, doc, "
    "tags, nums, grid) VALUES ('x', 'abc', 'x', 1, 1, 1, 1, true, '2022-05-17', "
    "'2022-05-17 08:30', '2022-05-17 08:30+00', "
    "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{}', '{}', '{a}', '{1}', '{{1}}') "
    "RETURNING id";

struct Case {
  const char* column;
  std::string json;    // the value sent for the column
  std::string stored;  // column::text afterwards, <NULL> for NULL
};

class WriteValues : public ::testing::Test {
 protected:
  void SetUp() override {
    s_.db().Exec(std::string("CREATE TABLE v (") + kColumns + ")");
    s_.LoggedIn();
  }

  std::string Stored(const char* column, const std::string& id) {
    return s_.db().Scalar(std::string("SELECT ") + column + "::text FROM v WHERE id = " + id);
  }

  // Each case once as an insert and once as an update of a full row.
  void Check(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
      SCOPED_TRACE(std::string(c->column) + ": " + c->json);
      auto r = s_.client().Request("PUT", "/v1/t/v",
                                   std::string(R"({")") + c->column + R"(":)" + c->json + "}");
      ASSERT_EQ(r.status, 200) << r.body << s_.server().Stderr();
      std::string id = std::to_string(Json(r).at("uid").as_int64());
      EXPECT_EQ(Stored(c->column, id), c->stored) << "insert";

      id = s_.db().Scalar(kFullRow);
      r = s_.client().Request("PUT", "/v1/t/v",
                              R"({"id":)" + id + R"(,")" + c->column + R"(":)" + c->json + "}");
      ASSERT_EQ(r.status, 200) << r.body << s_.server().Stderr();
      EXPECT_EQ(Stored(c->column, id), c->stored) << "update";
    }
  }

  Service s_;
};

TEST_F(WriteValues, NullIsSqlNullInEveryColumn) {
  const Case cases[] = {
      {"label", "null", "<NULL>"}, {"code", "null", "<NULL>"}, {"t", "null", "<NULL>"},
      {"n", "null", "<NULL>"},     {"b", "null", "<NULL>"},    {"price", "null", "<NULL>"},
      {"f", "null", "<NULL>"},     {"ok", "null", "<NULL>"},   {"d", "null", "<NULL>"},
      {"at", "null", "<NULL>"},    {"atz", "null", "<NULL>"},  {"u", "null", "<NULL>"},
      {"data", "null", "<NULL>"},  {"doc", "null", "<NULL>"},  {"tags", "null", "<NULL>"},
      {"nums", "null", "<NULL>"},
  };
  Check(std::begin(cases), std::end(cases));
  // The record line keeps the text form, and a NULL still reads as "<nil>".
  auto r = s_.client().Request("PUT", "/v1/t/v", R"({"label":null,"n":7})");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(s_.server().WaitForOutput("map[label:<nil> n:7]\n"));
  std::string id = std::to_string(Json(r).at("uid").as_int64());
  EXPECT_EQ(s_.client().Get("/v1/t/v/label,n/id=" + id).body,
            R"([{"label":"\u003cnil\u003e","n":"7"}])");
}

TEST_F(WriteValues, JsonColumnsTakeTheJsonText) {
  const Case cases[] = {
      {"data", R"({"k":[1,2]})", R"({"k": [1, 2]})"},
      {"data", "5", "5"},
      {"data", "2.5", "2.5"},
      {"data", "true", "true"},
      {"data", R"([1,"a",null])", R"([1, "a", null])"},
      {"data", R"({"big":12345678901234567890123,"x":1.10})",
       R"({"x": 1.10, "big": 12345678901234567890123})"},
      {"data", R"({"s":"<&> it's \\ \"q\" \u00e9"})", R"({"s": "<&> it's \\ \"q\" é"})"},
      // A string is PostgreSQL's own text for the value, as before.
      {"data", R"("{\"a\":1}")", R"({"a": 1})"},
      // json keeps the text exactly as it was sent.
      {"doc", R"({"k": [1,2],  "s":"\u00e9\/"})", R"({"k": [1,2],  "s":"\u00e9\/"})"},
      {"doc", "1.10", "1.10"},
      {"doc", "[]", "[]"},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST_F(WriteValues, ListsForArrayColumnsAreArrayLiterals) {
  const Case cases[] = {
      {"tags", R"(["a","b c"])", R"({a,"b c"})"},
      {"tags", R"(["x\"y","a\\b","it's",null,"NULL","","{,}"])",
       R"({"x\"y","a\\b",it's,NULL,"NULL","","{,}"})"},
      {"tags", "[]", "{}"},
      {"tags", R"([1,2.5,true])", "{1,2.5,true}"},
      {"tags", R"("{p,q}")", "{p,q}"},
      {"nums", "[1,2,3]", "{1,2,3}"},
      {"nums", "[1,null]", "{1,NULL}"},
      {"grid", "[[1,2],[3,4]]", "{{1,2},{3,4}}"},
      {"grid", "[[1,null],[null,4]]", "{{1,NULL},{NULL,4}}"},
  };
  Check(std::begin(cases), std::end(cases));
  // A list the column cannot take is the server's error, and a 400.
  auto r = s_.client().Request("PUT", "/v1/t/v", R"({"nums":["a"]})");
  EXPECT_EQ(r.status, 400);
}

TEST_F(WriteValues, NumbersAreReadExactly) {
  const Case cases[] = {
      {"f", "4.89e-21", "4.89e-21"},
      {"f", "5.57334e-27", "5.57334e-27"},
      {"f", "0.1", "0.1"},
      {"f", "2.2250738585072014e-308", "2.2250738585072014e-308"},
      {"f", "1e-400", "0"},
      {"b", "9223372036854775807", "9223372036854775807"},
      {"b", "-9223372036854775808", "-9223372036854775808"},
      {"price", "18446744073709551615", "18446744073709551615"},
      {"n", "1234567", "1234567"},
      // No double holds these: they cannot be taken from the body and are
      // null, which writes NULL.
      {"f", "1e400", "<NULL>"},
      {"f", "-1e400", "<NULL>"},
      {"data", "1e400", "<NULL>"},
      // Inside a list or object for a json column the sender's text is kept.
      {"doc", "[1e400]", "[1e400]"},
  };
  Check(std::begin(cases), std::end(cases));
  auto r = s_.client().Request("PUT", "/v1/t/v", R"({"f":1e400,"label":"x"})");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(s_.server().WaitForOutput("map[f:<nil> label:x]\n"));
  std::string id = std::to_string(Json(r).at("uid").as_int64());
  EXPECT_EQ(Stored("label", id), "x");
  EXPECT_EQ(Stored("f", id), "<NULL>");
}

}  // namespace
