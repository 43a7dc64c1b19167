// Pages, exact counts and the CSV and NDJSON forms of the table reads, end to
// end against the real binary.
#include <map>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "json/writer.h"
#include "tests/support/service.h"

namespace {

using testsupport::HttpResponse;
using testsupport::Json;
using testsupport::Service;

class TablePages : public ::testing::Test {
 protected:
  void SetUp() override {
    s_.db().Exec(
        "CREATE TABLE items (id serial primary key, label text);"
        "INSERT INTO items(label) VALUES ('red'), ('blue'), ('green');"
        "CREATE TABLE empty (id serial primary key, label text)");
    s_.LoggedIn();
  }
  HttpResponse Get(const std::string& target, std::map<std::string, std::string> headers = {}) {
    return s_.client().Request("GET", target, "", headers);
  }
  HttpResponse Counted(const std::string& target) {
    return Get(target, {{"Prefer", "count=exact"}});
  }
  Service s_;
};

TEST_F(TablePages, LimitAndOffsetCutThePage) {
  struct Case {
    std::string target;
    std::string body;
  };
  const Case cases[] = {
      {"/v1/t/items/id?limit=2", R"([{"id":"1"},{"id":"2"}])"},
      {"/v1/t/items/id?offset=2", R"([{"id":"3"}])"},
      {"/v1/t/items/id?limit=0", "null"},
      {"/v1/t/items/id?offset=3", "null"},
      {"/v1/t/items/id?offset=9223372036854775807", "null"},
      {"/v1/t/items/id?limit=9223372036854775807&offset=0",
       R"([{"id":"1"},{"id":"2"},{"id":"3"}])"},
      // After the sort keys, and after the direction.
      {"/v1/t/items/label/true/label?limit=1&offset=1", R"([{"label":"green"}])"},
      {"/v1/t/items/label/true/label/desc?limit=2", R"([{"label":"red"},{"label":"green"}])"},
      {"/v1/t/items/id/id%3E1/id/desc?offset=1", R"([{"id":"2"}])"},
      {"/v1/t/items/id/true?limit=1", R"([{"id":"1"}])"},
      {"/v1/t/items/id?limit=007", R"([{"id":"1"},{"id":"2"},{"id":"3"}])"},
      // An empty value is no value.
      {"/v1/t/items/id?limit=&offset=", R"([{"id":"1"},{"id":"2"},{"id":"3"}])"},
  };
  for (const auto& c : cases) {
    auto r = Get(c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.Header("Content-Range"), "") << c.target;
  }
  auto r = s_.client().Post("/v1/t/items?limit=1&offset=1",
                            R"({"columns":"id","sortkeys":"id","direction":"desc"})");
  EXPECT_EQ(r.body, R"([{"id":"2"}])");
}

TEST_F(TablePages, BadValuesAre400AndRunNothing) {
  const char* values[] = {"limit=-1",
                          "limit=abc",
                          "limit=1.5",
                          "limit=%201",
                          "limit=1%20",
                          "limit=+1",
                          "offset=-0",
                          "offset=0x10",
                          "limit=9223372036854775808",
                          "offset=99999999999999999999",
                          "limit=1;select%201"};
  for (const char* v : values) {
    // A table that does not exist: a statement run would answer its error
    // with status 200.
    for (std::string target : {"/v1/t/nosuch?", "/v1/t/nosuch/id/true/id/desc?"}) {
      auto r = Get(target + v);
      EXPECT_EQ(r.status, 400) << target << v;
      auto body = Json(r);
      ASSERT_TRUE(body.is_object()) << v << ": " << r.body;
      std::string text(body.at("error").as_string());
      EXPECT_NE(text.find(std::string(v).substr(0, std::string(v).find('='))), std::string::npos)
          << text;
    }
    auto r = s_.client().Post(std::string("/v1/t/nosuch?") + v, "{}");
    EXPECT_EQ(r.status, 400) << v;
  }
  EXPECT_EQ(s_.server().Stdout().find("[]"), std::string::npos) << s_.server().Stdout();
}

TEST_F(TablePages, ExactCountGivesContentRange) {
  struct Case {
    std::string target;
    std::string range;
  };
  const Case cases[] = {
      {"/v1/t/items", "0-2/3"},
      {"/v1/t/items?limit=2", "0-1/3"},
      {"/v1/t/items/id/true/id?limit=2&offset=2", "2-2/3"},
      {"/v1/t/items?offset=3", "*/3"},
      {"/v1/t/items?offset=10&limit=5", "*/3"},
      {"/v1/t/items?limit=0", "*/3"},
      {"/v1/t/items/id/id%3E1", "0-1/2"},
      {"/v1/t/items/id/id%3E1/id/desc?limit=1", "0-0/2"},
      {"/v1/t/empty", "*/0"},
      {"/v1/t/empty?offset=1", "*/0"},
      // A set-returning select list makes more rows than the table holds.
      {"/v1/t/items/generate_series(1,2)", "0-5/6"},
  };
  for (const auto& c : cases) {
    auto r = Counted(c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.Header("Content-Range"), c.range) << c.target;
    EXPECT_EQ(r.Header("Preference-Applied"), "count=exact") << c.target;
  }
  // Among other preferences, in any case.
  auto r = Get("/v1/t/items", {{"Prefer", "return=minimal, COUNT=EXACT"}});
  EXPECT_EQ(r.Header("Content-Range"), "0-2/3");
  // Not asked: none.
  r = Get("/v1/t/items", {{"Prefer", "count=planned"}});
  EXPECT_EQ(r.Header("Content-Range"), "");
  EXPECT_EQ(r.Header("Preference-Applied"), "");
  // A failed read answers its error without a range.
  r = Counted("/v1/t/nosuch");
  EXPECT_TRUE(Json(r).as_object().contains("error")) << r.body;
  EXPECT_EQ(r.Header("Content-Range"), "");
  r = Counted("/v1/t/items/id/true/id/sideways");
  EXPECT_TRUE(Json(r).as_object().contains("error")) << r.body;
  EXPECT_EQ(r.Header("Content-Range"), "");
}

TEST_F(TablePages, ContentRangeOfAStreamedPage) {
  s_.db().Exec("INSERT INTO items(label) SELECT repeat('x', 40) FROM generate_series(1, 5000)");
  auto r = Counted("/v1/t/items/id,label/true/id?limit=4000&offset=3");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(r.Header("Content-Range"), "3-4002/5003");
  EXPECT_EQ(Json(r).as_array().size(), 4000u);
}

class TableForms : public TablePages {};

TEST_F(TableForms, AcceptChoosesTheForm) {
  struct Case {
    std::string accept;
    std::string type;
  };
  const std::string json = "application/json; charset=utf-8";
  const std::string csv = "text/csv; charset=utf-8";
  const std::string nd = "application/x-ndjson";
  const Case cases[] = {
      {"text/csv", csv},
      {"TEXT/CSV", csv},
      {"application/x-ndjson", nd},
      {"*/*", json},
      {"text/*", json},
      {"text/html", json},
      {"application/json, text/csv", json},
      {"text/csv, application/json", csv},
      {"text/csv, */*", csv},
      {"text/csv;q=0.5, application/json", json},
      {"application/json;q=0.5, text/csv", csv},
      {"application/x-ndjson;q=0.9, text/csv;q=0.8", nd},
      {"text/csv;q=0", json},
  };
  for (const auto& c : cases) {
    auto r = Get("/v1/t/items/id?limit=1", {{"Accept", c.accept}});
    EXPECT_EQ(r.status, 200) << c.accept;
    EXPECT_EQ(r.Header("Content-Type"), c.type) << c.accept;
  }
  EXPECT_EQ(Get("/v1/t/items/id?limit=1").Header("Content-Type"), json);
}

TEST_F(TableForms, CsvQuotesWhatItMustAndTellsNullFromEmpty) {
  s_.db().Exec(
      "CREATE TABLE vals (id int, t text, \"x\"\"y\" int);"
      "INSERT INTO vals(id, t) VALUES (1, 'plain'), (2, 'a,b'), (3, 'say \"hi\"'),"
      " (4, E'line\\nbreak'), (5, E'cr\\rhere'), (6, ''), (7, NULL), (8, '<nil>'),"
      " (9, ' spaced '), (10, E'\"\\r\\n,')");
  auto r = Get("/v1/t/vals/*/true/id", {{"Accept", "text/csv"}});
  EXPECT_EQ(r.body,
            "id,t,\"x\"\"y\"\r\n"
            "1,plain,\r\n"
            "2,\"a,b\",\r\n"
            "3,\"say \"\"hi\"\"\",\r\n"
            "4,\"line\nbreak\",\r\n"
            "5,\"cr\rhere\",\r\n"
            "6,\"\",\r\n"
            "7,,\r\n"
            "8,<nil>,\r\n"
            "9, spaced ,\r\n"
            "10,\"\"\"\r\n,\",\r\n");
  // No rows: the header alone.
  EXPECT_EQ(Get("/v1/t/empty", {{"Accept", "text/csv"}}).body, "id,label\r\n");
  EXPECT_EQ(Get("/v1/t/items/label?offset=3", {{"Accept", "text/csv"}}).body, "label\r\n");
  // A failed read answers the JSON error object.
  r = Get("/v1/t/nosuch", {{"Accept", "text/csv"}});
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(Json(r).as_object().contains("error")) << r.body;
}

TEST_F(TableForms, NdjsonHoldsTheObjectsOfTheJsonAnswer) {
  s_.db().Exec(
      "CREATE TABLE typed (i int, b bigint, n numeric, f float8, ok bool, t text, "
      "v varchar(9), j json, jb jsonb, d date, ts timestamp, tz timestamptz, by bytea, "
      "a int[], u uuid, iv interval, nul text);"
      "INSERT INTO typed VALUES (-1, 9223372036854775807, 1.50, 0.1, true, "
      "E'<a&b>\\u2028\"\\\\', 'x', '{\"k\": [1, null]}', '{\"k\": 1}', '2024-02-29', "
      "'2024-01-02 03:04:05.5', '2024-01-02 03:04:05+02', '\\x00ff', '{1,NULL}', "
      "'00000000-0000-0000-0000-000000000001', '1 day 02:00', NULL),"
      "(0, 0, 0, 'NaN', false, '', '', 'null', '[]', 'infinity', '-infinity', "
      "'2024-06-01 00:00:00+00', '', '{}', '00000000-0000-0000-0000-000000000002', '0', 'n')");
  auto json = Get("/v1/t/typed/*/true/i");
  auto nd = Get("/v1/t/typed/*/true/i", {{"Accept", "application/x-ndjson"}});
  EXPECT_EQ(nd.Header("Content-Type"), "application/x-ndjson");
  auto rows = Json(json);
  ASSERT_TRUE(rows.is_array()) << json.body;
  std::string expected;
  for (const auto& row : rows.as_array()) expected += jsonio::Write(row) + "\n";
  EXPECT_EQ(nd.body, expected);
  // Each line parses back to its row.
  size_t line = 0, at = 0;
  while (at < nd.body.size()) {
    size_t end = nd.body.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(boost::json::parse(nd.body.substr(at, end - at)), rows.as_array()[line]);
    at = end + 1;
    ++line;
  }
  EXPECT_EQ(line, 2u);
  EXPECT_EQ(Get("/v1/t/empty", {{"Accept", "application/x-ndjson"}}).body, "");
}

TEST_F(TableForms, LargeFormsStreamWhole) {
  s_.db().Exec("INSERT INTO items(label) SELECT 'row, \"' || g FROM generate_series(1, 20000) g");
  auto csv = Get("/v1/t/items/id,label/true/id", {{"Accept", "text/csv"}});
  EXPECT_EQ(csv.Header("Transfer-Encoding"), "chunked");
  size_t lines = 0;
  for (size_t at = csv.body.find("\r\n"); at != std::string::npos;
       at = csv.body.find("\r\n", at + 2)) {
    ++lines;
  }
  EXPECT_EQ(lines, 20004u);
  EXPECT_NE(csv.body.find("\r\n20003,\"row, \"\"20000\"\r\n"), std::string::npos);
  auto nd = Get("/v1/t/items/id,label/true/id", {{"Accept", "application/x-ndjson"}});
  EXPECT_EQ(nd.Header("Transfer-Encoding"), "chunked");
  auto json = Json(Get("/v1/t/items/id,label/true/id"));
  std::string expected;
  for (const auto& row : json.as_array()) expected += jsonio::Write(row) + "\n";
  EXPECT_EQ(nd.body, expected);
}

}  // namespace
