// What clients send reaches the logs escaped and capped: no request writes a
// line of its own, and none fills the log.
#include <sstream>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "tests/support/service.h"

namespace {

using testsupport::Service;

// Sends text with line breaks and control characters, then an oversized value, through a running
// service and reads back what the server printed. Both tests log in first and use an items table
// whose label holds three characters. SplitLines cuts the captured output at real line feeds, so
// the checks on each line can tell an escaped break from one that got through.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

constexpr char kForged[] = "1999/01/01 00:00:00 [CRIT] forged";

TEST(LogLines, ClientTextCannotStartALine) {
  Service s;
  s.db().Exec("CREATE TABLE items (id serial primary key, label varchar(3))");
  s.LoggedIn();
  struct Case {
    const char* method;
    std::string target;
    std::string body;
  };
  // serialize writes the break as a JSON escape, so the server gets a real line feed once it
  // parses the body; the GET targets carry theirs as %0A or %0D.
  const std::string raw = std::string("x\n") + kForged;
  const Case cases[] = {
      {"GET", "/v1/s/x%0A1999%2F01%2F01%2000:00:00%20[CRIT]%20forged", ""},
      {"GET", "/v1/t/items/id/id%3D1%0A1999%2F01%2F01%2000:00:00%20[CRIT]%20forged", ""},
      {"GET", "/v1/t/items/id/id%3D1%0D1999%2F01%2F01%2000:00:00%20[CRIT]%20forged", ""},
      {"PUT", "/v1/t/items", boost::json::serialize(boost::json::object{{"label", raw}})},
      {"DELETE", "/v1/t/items", boost::json::serialize(boost::json::object{{"id", raw}})},
      {"POST", "/v1/t/items",
       boost::json::serialize(boost::json::object{{"restriction", raw + "\x1b[2J\xc2\x85"}})},
  };
  for (const Case& c : cases) {
    auto r = s.client().Request(c.method, c.target, c.body, {{"Content-Type", "application/json"}});
    EXPECT_NE(r.status, 0) << c.target << r.error;
  }
  const std::string out = s.server().Stdout() + s.server().Stderr();
  for (const std::string& line : SplitLines(out)) {
    // rfind with position 0 matches at the start of the line alone, so the date may still appear
    // further in.
    EXPECT_NE(line.rfind("1999/01/01", 0), 0u) << line;
    // getline splits at line feeds only, so a raw carriage return would still be inside the line.
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find("\xc2\x85"), std::string::npos) << line;
  }
  // The text is there, escaped: in the library's plain log, the structured
  // log, the record line and the rows line.
  EXPECT_NE(out.find(std::string("x\\n") + kForged), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("\\r") + kForged), std::string::npos) << out;
  EXPECT_NE(out.find("\\x1b[2J\\u0085"), std::string::npos) << out;
}

TEST(LogLines, AHugeStatementIsLoggedByItsHeadAndLength) {
  Service s;
  s.db().Exec("CREATE TABLE items (id serial primary key, label varchar(3))");
  s.LoggedIn();
  const std::string label(1 << 20, 'v');
  auto r = s.client().Request("PUT", "/v1/t/items",
                              boost::json::serialize(boost::json::object{{"label", label}}),
                              {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 400);
  const std::string err = s.server().Stderr();
  EXPECT_LT(err.size(), 20000u);
  int capped = 0;
  for (const std::string& line : SplitLines(err)) {
    EXPECT_LT(line.size(), 4096u + 200u) << line.substr(0, 200);
    if (line.find(" bytes]") != std::string::npos) ++capped;
  }
  // The record line and the INSERT statement, each with its whole length.
  EXPECT_EQ(capped, 2) << err.substr(0, 300);
  EXPECT_NE(err.find("INSERT INTO items"), std::string::npos);
}

}  // namespace
