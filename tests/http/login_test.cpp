// Accounts, login and logout end to end.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/service.h"

namespace {

using testsupport::HttpClient;
using testsupport::Json;
using testsupport::Service;

// Drives adduser, login and logout over HTTP against a running service, and compares the answers
// with the rows in dbuser and with what the server printed. Accounts are sent as forms and logins
// as JSON. A client keeps the session cookie between its requests, so a test that follows a login
// reuses one client, while NewClient gives a caller without a session. Later checks in a test
// build on the accounts and sessions made before them, so their order matters.
constexpr char kForm[] = "application/x-www-form-urlencoded";

testsupport::HttpResponse AddUser(HttpClient& c, const std::string& form) {
  return c.Post("/v1/l/adduser", form, kForm);
}

testsupport::HttpResponse Login(HttpClient& c, const std::string& body) {
  return c.Post("/v1/l/login", body);
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
  return n;
}

TEST(AddUser, CreatesOnceThenRefuses) {
  Service s;
  auto r = AddUser(s.client(), "username=ann&password=pw");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  r = AddUser(s.client(), "username=ann&password=other");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(s.db().Scalar("SELECT count(*) FROM dbuser"), "1");
  // Query parameters count as well.
  EXPECT_EQ(s.client().Post("/v1/l/adduser?username=bob&password=x", "", kForm).status, 200);
  EXPECT_EQ(s.db().Scalar("SELECT count(*) FROM dbuser"), "2");
}

TEST(AddUser, StoresFreshArgon2idStrings) {
  Service s;
  AddUser(s.client(), "username=a&password=same");
  AddUser(s.client(), "username=b&password=same");
  auto hashes = s.db().Column("SELECT password FROM dbuser ORDER BY login");
  ASSERT_EQ(hashes.size(), 2u);
  // The same password under two accounts must give different strings, which needs a separate salt
  // for each hash.
  EXPECT_NE(hashes[0], hashes[1]);
  for (const auto& h : hashes) {
    // The prefix checked below takes 31 characters; the other 66 fit a 16 byte salt (22 in
    // unpadded base64), a $ and a 32 byte hash (43).
    EXPECT_EQ(h.size(), 97u) << h;
    EXPECT_EQ(h.rfind("$argon2id$v=19$m=65536,t=3,p=4$", 0), 0u) << h;
  }
}

TEST(AddUser, JsonBodyIsNotRead) {
  Service s;
  auto r = s.client().Post("/v1/l/adduser", R"({"username":"ann","password":"pw"})");
  EXPECT_EQ(r.status, 200);
  // With no form field found, the request counts as an empty login and still makes an account.
  EXPECT_EQ(s.db().Scalar("SELECT login FROM dbuser"), "");
  // The login is empty again, so this one is refused as a duplicate, not for its missing password.
  EXPECT_EQ(s.client().Post("/v1/l/adduser", R"({"username":"ann"})").status, 403);
}

TEST(AddUser, ConcurrentRequestsForOneLoginCreateOneAccount) {
  Service s(testsupport::WithoutDbuser());
  // No unique constraint: the lock alone must keep the accounts apart.
  s.db().Exec(
      "CREATE TABLE dbuser (id serial primary key, login varchar(255), password varchar(255))");
  std::atomic<int> created{0}, refused{0}, other{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto c = s.NewClient();
      int status = AddUser(*c, "username=race&password=pw").status;
      (status == 200 ? created : status == 403 ? refused : other)++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, 7);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(s.db().Scalar("SELECT count(*) FROM dbuser"), "1");
}

TEST(AddUser, FailuresAre500AndStoreNothing) {
  // No dbuser table: the lookup fails.
  Service s(testsupport::WithoutDbuser());
  EXPECT_EQ(AddUser(s.client(), "username=ann&password=pw").status, 500);
  // A table the insert cannot write into.
  s.db().Exec(
      "CREATE TABLE dbuser (id serial primary key, login varchar(255), password varchar(10))");
  EXPECT_EQ(AddUser(s.client(), "username=ann&password=pw").status, 500);
  EXPECT_EQ(s.db().Scalar("SELECT count(*) FROM dbuser"), "0");
}

TEST(Login, Answers) {
  Service s;
  s.AddUser("ann", "pw");
  s.AddUser("emptypw", "");
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"login":"ann","password":"wrong"})", 200, "null"},
      {R"({"login":"nobody","password":"pw"})", 200, "null"},
      {R"({"login":"","password":"pw"})", 403, "null"},
      {R"({"login":"ann"})", 403, "null"},
      {"not json", 403, "null"},
      {R"({"login":"emptypw","password":""})", 200, R"({"login":"ok"})"},
  };
  for (const auto& c : cases) {
    // A fresh client for each case keeps the session of one login from affecting the next.
    auto client = s.NewClient();
    auto r = Login(*client, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  std::string out = s.server().Stdout();
  // The five null answers, the 403 ones among them, print the "no" line; the account with an empty
  // password gives the one "yes".
  EXPECT_EQ(Count(out, "Password Matches: no \xF0\x9F\x94\x92\n"), 5u) << out;
  EXPECT_EQ(Count(out, "Password Matches: yes \xF0\x9F\x94\x93\n"), 1u) << out;
}

TEST(Login, SessionLifecycle) {
  Service s;
  s.db().Exec("CREATE TABLE items (id serial primary key)");
  s.AddUser("ann", "pw");
  s.AddUser("bob", "pw2");
  HttpClient& c = s.client();
  EXPECT_EQ(c.Get("/v1/t/items").status, 401);

  auto r = Login(c, R"({"Login":"ann","PASSWORD":"pw"})");
  EXPECT_EQ(r.body, R"({"login":"ok"})");
  EXPECT_EQ(c.Get("/v1/t/items").status, 200);
  std::string first = c.cookies().at("korvo_session");
  EXPECT_EQ(first.size(), 32u);

  // Logged in as ann already: refused, nothing printed, still logged in.
  size_t lines = Count(s.server().Stdout(), "Password Matches");
  r = Login(c, R"({"login":"ann","password":"pw"})");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"login":"fail"})");
  EXPECT_EQ(Count(s.server().Stdout(), "Password Matches"), lines);
  EXPECT_EQ(c.Get("/v1/t/items").status, 200);

  // A wrong password for bob leaves ann logged in; the right one switches to
  // bob under a new session id, and the old id no longer works.
  EXPECT_EQ(Login(c, R"({"login":"bob","password":"bad"})").body, "null");
  EXPECT_EQ(c.Get("/v1/t/items").status, 200);
  EXPECT_EQ(Login(c, R"({"login":"bob","password":"pw2"})").body, R"({"login":"ok"})");
  std::string second = c.cookies().at("korvo_session");
  EXPECT_NE(second, first);
  auto other = s.NewClient();
  EXPECT_EQ(other->Request("GET", "/v1/t/items", "", {{"Cookie", "korvo_session=" + first}}).status,
            401);
  EXPECT_EQ(
      other->Request("GET", "/v1/t/items", "", {{"Cookie", "korvo_session=" + second}}).status,
      200);

  r = c.Post("/v1/l/logout", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(c.Get("/v1/t/items").status, 401);
  // Logging out again, or without a session, is fine too.
  EXPECT_EQ(c.Post("/v1/l/logout", "").status, 200);
  EXPECT_EQ(s.NewClient()->Post("/v1/l/logout", "").status, 200);
}

TEST(Login, PlainTextStoredPasswordIsLoggedAndFails) {
  Service s;
  s.db().Exec("INSERT INTO dbuser(login, password) VALUES ('old', 'secret')");
  // The stored text equals the password sent, yet it is not an argon2 string, so the login must
  // fail.
  auto r = Login(s.client(), R"({"login":"old","password":"secret"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
  EXPECT_TRUE(s.server().WaitForOutput("\"message\":\"there is no such version of argon2\"}"))
      << s.server().Stderr();
}

TEST(Login, UnreachableDatabaseIsAFailedLogin) {
  Service s(testsupport::Unreachable());
  auto r = Login(s.client(), R"({"login":"ann","password":"pw"})");
  // Login gives the same answer as for a wrong password, while adduser reports the database
  // failure as 500.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
  EXPECT_EQ(AddUser(s.client(), "username=ann&password=pw").status, 500);
  EXPECT_GE(Count(s.server().Stderr(), "{\"level\":\"error\""), 2u);
}

}  // namespace
