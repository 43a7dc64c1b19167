// Accounts for a production deployment over HTTP: closed registration, login
// throttling in memory and shared in PostgreSQL, and the access log.
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/support/service.h"
#include "tests/support/wait.h"

namespace {

using testsupport::HttpClient;
using testsupport::HttpResponse;
using testsupport::PgDatabase;
using testsupport::ServerOptions;
using testsupport::ServerProcess;
using testsupport::Service;
using testsupport::ServiceOptions;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
  return n;
}

ServiceOptions WithConf(const std::string& extra) {
  ServiceOptions o;
  o.app_conf_extra = extra;
  return o;
}

// A login attempt as sent from address (through the trusted proxy 127.0.0.1).
HttpResponse Attempt(HttpClient& c, const std::string& login, const std::string& password,
                     const std::string& address) {
  return c.Request("POST", "/v1/l/login",
                   R"({"login":")" + login + R"(","password":")" + password + R"("})",
                   {{"Content-Type", "application/json"}, {"X-Forwarded-For", address}});
}

const char kMisses[] = "Password Matches: no";

TEST(AddUserOpen, OffAnswers403AndStoresNothing) {
  Service s(WithConf("AddUserOpen = false\n"));
  HttpResponse r = s.client().Post("/v1/l/adduser", "username=ann&password=pw",
                                   "application/x-www-form-urlencoded");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(s.db().Scalar("SELECT count(*) FROM dbuser"), "0");
  // Logins still work for accounts made otherwise.
  s.db().Exec("INSERT INTO dbuser (login, password) VALUES ('x', 'plain')");
  EXPECT_EQ(Attempt(s.client(), "x", "pw", "10.0.0.1").status, 200);
}

TEST(AddUserOpen, BadValueStopsTheStart) {
  ServerOptions o;
  o.port = testsupport::FreePort();
  o.app_conf = testsupport::DefaultAppConf(o.port) + "AddUserOpen = maybe\n";
  o.wait_for_port = false;
  ServerProcess p(o);
  EXPECT_EQ(p.WaitForExit(30), 1);
  EXPECT_NE(p.Stderr().find("AddUserOpen"), std::string::npos);
}

TEST(LoginThrottle, EleventhFailureIs429WithoutAHash) {
  Service s(WithConf("TrustedProxies = 127.0.0.1\n"));
  s.AddUser("ann", "right");
  s.AddUser("bob", "right");
  HttpClient& c = s.client();
  for (int i = 0; i < 10; ++i) {
    HttpResponse r = Attempt(c, "ann", "wrong", "10.0.0.1");
    ASSERT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.body, "null");
  }
  ASSERT_TRUE(s.server().WaitForOutput(std::string(kMisses)));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Count(s.server().Stdout(), kMisses) == 10; }));

  HttpResponse blocked = Attempt(c, "ann", "wrong", "10.0.0.1");
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.body, "");
  int wait = std::stoi(blocked.Header("Retry-After"));
  EXPECT_GT(wait, 0);
  EXPECT_LE(wait, 15 * 60);
  // Even the right password, and from another address: the name is held.
  EXPECT_EQ(Attempt(c, "ann", "right", "10.0.0.9").status, 429);
  // Another name from the same address is not.
  HttpResponse other = Attempt(c, "bob", "right", "10.0.0.1");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, R"({"login":"ok"})");
  // No hash ran for the refused attempts: no line of theirs.
  EXPECT_EQ(Count(s.server().Stdout(), kMisses), 10u);
}

TEST(LoginThrottle, PerAddressAndSuccessResets) {
  Service s(
      WithConf("TrustedProxies = 127.0.0.0/8, 192.0.2.1\n"
               "LoginFailuresPerAddress = 3\nLoginFailuresPerLogin = 3\n"));
  s.AddUser("ann", "right");
  auto c = s.NewClient();
  // A success clears the name's count: without it the fourth miss would be
  // held. Each from its own address, so that only the name's count matters.
  struct Step {
    const char* password;
    int status;
  };
  const Step steps[] = {{"a", 200}, {"b", 200}, {"right", 200}, {"c", 200},
                        {"d", 200}, {"e", 200}, {"f", 429}};
  int n = 0;
  for (const Step& step : steps) {
    EXPECT_EQ(Attempt(*c, "ann", step.password, "10.0.1." + std::to_string(++n)).status,
              step.status)
        << step.password;
    c->ClearCookies();
  }
  // Three misses from one address (other names), then that address is held
  // for every name; another address is not.
  for (const char* name : {"x1", "x2", "x3"}) {
    EXPECT_EQ(Attempt(*c, name, "p", "10.0.0.1").status, 200) << name;
  }
  EXPECT_EQ(Attempt(*c, "x4", "p", "10.0.0.1").status, 429);
  EXPECT_EQ(Attempt(*c, "x4", "p", "10.0.0.2").status, 200);
  // The right-most hop that is not a trusted proxy counts, whatever the
  // client wrote to its left.
  EXPECT_EQ(Attempt(*c, "x5", "p", "10.0.0.1, 192.0.2.1").status, 429);
  EXPECT_EQ(Attempt(*c, "x5", "p", "10.0.0.1, 10.0.0.3").status, 200);
}

TEST(LoginThrottle, UntrustedPeerIsCountedByItsOwnAddress) {
  Service s(WithConf("LoginFailuresPerAddress = 2\n"));
  auto c = s.NewClient();
  EXPECT_EQ(Attempt(*c, "x1", "p", "10.0.0.1").status, 200);
  EXPECT_EQ(Attempt(*c, "x2", "p", "10.0.0.2").status, 200);
  EXPECT_EQ(Attempt(*c, "x3", "p", "10.0.0.3").status, 429);
}

// Two processes on one database with the postgres session store, which
// connects as a role of its own (its schema made by the test cluster).
struct SharedPair {
  PgDatabase db;
  std::unique_ptr<ServerProcess> a, b;
  explicit SharedPair(const std::string& extra) {
    db.Exec(testsupport::kDbuserTable);
    for (auto* p : {&a, &b}) {
      ServerOptions o;
      o.port = testsupport::FreePort();
      o.app_conf = testsupport::DefaultAppConf(o.port, "prod") +
                   "SessionStore = postgres\nTrustedProxies = 127.0.0.1\n"
                   "SessionStoreParams = " +
                   testsupport::StoreParams(db) + "\n" + extra;
      o.paramsdb = db.params();
      *p = std::make_unique<ServerProcess>(o);
    }
  }
};

TEST(LoginThrottle, PostgresCountIsSharedByTwoProcesses) {
  SharedPair pair("");
  HttpClient on_a(pair.a->port()), on_b(pair.b->port());
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Attempt(i % 2 ? on_a : on_b, "ann", "wrong", "10.0.0.1").status, 200) << i;
  }
  HttpResponse blocked = Attempt(on_a, "ann", "wrong", "10.0.0.1");
  EXPECT_EQ(blocked.status, 429);
  EXPECT_GT(std::stoi(blocked.Header("Retry-After")), 0);
  EXPECT_EQ(Attempt(on_b, "ann", "wrong", "10.0.0.2").status, 429);
  EXPECT_EQ(Attempt(on_b, "bob", "wrong", "10.0.0.1").status, 200);
  // Names are stored as digests, never as sent.
  EXPECT_EQ(testsupport::StoreScalar(pair.db,
                                     "SELECT count(*) FROM korvo_private.korvo_login_failure"
                                     " WHERE key LIKE '%ann%'"),
            "0");
}

TEST(LoginThrottle, PostgresTableStaysBoundedUnderAFloodOfNames) {
  SharedPair pair("LoginThrottleEntries = 100\n");
  HttpClient on_a(pair.a->port()), on_b(pair.b->port());
  for (int i = 0; i < 300; ++i) {
    std::string address = "10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200);
    ASSERT_EQ(Attempt(i % 2 ? on_a : on_b, "flood" + std::to_string(i), "p", address).status, 200)
        << i;
  }
  int rows = std::stoi(
      testsupport::StoreScalar(pair.db, "SELECT count(*) FROM korvo_private.korvo_login_failure"));
  EXPECT_LE(rows, 100 + 8);
  EXPECT_GE(rows, 90);
}

// The access log: every line parsed, by route kind.
TEST(AccessLog, OneLinePerRequestOfEveryKind) {
  ServiceOptions o = WithConf("AccessLog = true\nTrustedProxies = 127.0.0.1\n");
  Service s(o);
  s.LoggedIn("ann", "pw");
  s.db().Exec("CREATE TABLE items (id serial primary key, label text)");
  HttpClient& c = s.client();
  struct Case {
    std::string method, target, route;
    int status;
  };
  std::vector<Case> cases = {
      {"GET", "/static/none.txt", "none", 404},
      {"GET", "/v1/s/", "/v1/s/", 200},
      {"GET", "/v1/t/items", "/v1/t/:table", 200},
      {"HEAD", "/nowhere", "none", 404},
      {"POST", "/v1/l/adduser?username=zed&password=s3cret&Pass%77ord=x", "/v1/l/adduser", 200},
      {"GET", "/nowhere?token=abc&a=1", "none", 404},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(c.Request(k.method, k.target).status, k.status) << k.target;
  }
  auto anon = s.NewClient();
  EXPECT_EQ(
      anon->Request("GET", "/v1/t/items?anon=1", "", {{"X-Forwarded-For", "203.0.113.7"}}).status,
      401);
  ASSERT_TRUE(s.server().WaitForOutput("203.0.113.7"));

  std::map<std::string, boost::json::object> by_target;
  std::istringstream lines(s.server().Stdout());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("{\"time\"", 0) != 0) continue;
    boost::json::object o = boost::json::parse(line).as_object();
    by_target[std::string(o["method"].as_string()) + " " + std::string(o["path"].as_string())] = o;
  }
  auto find = [&](const std::string& key) -> boost::json::object* {
    auto it = by_target.find(key);
    return it == by_target.end() ? nullptr : &it->second;
  };
  const boost::json::object* read = find("GET /v1/t/items");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->at("route").as_string(), "/v1/t/:table");
  EXPECT_EQ(read->at("client").as_string(), "127.0.0.1");
  EXPECT_GT(read->at("bytes").as_int64(), 0);
  EXPECT_GE(read->at("duration_ms").to_number<double>(), 0.0);
  const boost::json::object* added =
      find("POST /v1/l/adduser?username=zed&password=***&Pass%77ord=***");
  ASSERT_NE(added, nullptr) << s.server().Stdout();
  EXPECT_EQ(added->at("status").as_int64(), 200);
  EXPECT_EQ(s.server().Stdout().find("s3cret"), std::string::npos);
  ASSERT_NE(find("GET /nowhere?token=***&a=1"), nullptr);
  const boost::json::object* head = find("HEAD /nowhere");
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->at("bytes").as_int64(), 0);
  EXPECT_GT(find("GET /nowhere?token=***&a=1")->at("bytes").as_int64(), 0);
  ASSERT_NE(find("GET /static/none.txt"), nullptr);
  ASSERT_NE(find("GET /v1/s/"), nullptr);
  const boost::json::object* login = find("POST /v1/l/login");
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->at("route").as_string(), "/v1/l/login");
  bool filtered = false;
  for (auto& [key, o] : by_target) {
    if (o["client"] == "203.0.113.7") {
      filtered = true;
      EXPECT_EQ(o["status"].as_int64(), 401);
      EXPECT_EQ(o["route"].as_string(), "/v1/t/:table");
    }
  }
  EXPECT_TRUE(filtered);
}

TEST(AccessLog, OffWritesNoLine) {
  Service s;
  EXPECT_EQ(s.client().Get("/v1/s/").status, 200);
  EXPECT_EQ(s.server().Stdout().find("\"route\""), std::string::npos);
}

}  // namespace
