// The PostgreSQL session store over HTTP: real korvo-ws processes sharing
// one store, restarts that keep the logins, and a store that goes away.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/service.h"
#include "tests/support/tcp_proxy.h"
#include "tests/support/wait.h"

namespace {

using testsupport::HttpClient;
using testsupport::PgDatabase;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

std::string PgStoreConf(const std::string& extra = "") {
  return "HTTPPort = {port}\nRunMode = prod\nAutoRender = false\n"
         "CopyRequestBody = true\nSessionOn = true\nSessionStore = postgres\n" +
         extra;
}

// The store as its own role unless extra names other parameters.
std::unique_ptr<ServerProcess> Start(const PgDatabase& db, const std::string& extra = "") {
  ServerOptions o;
  o.app_conf =
      PgStoreConf(extra.find("SessionStoreParams") != std::string::npos
                      ? extra
                      : "SessionStoreParams = " + testsupport::StoreParams(db) + "\n" + extra);
  o.paramsdb = db.params();
  return std::make_unique<ServerProcess>(o);
}

void AddUser(int port, const std::string& login, const std::string& password) {
  HttpClient c(port);
  auto r = c.Post("/v1/l/adduser", "username=" + login + "&password=" + password,
                  "application/x-www-form-urlencoded");
  ASSERT_EQ(r.status, 200) << r.error;
}

void Login(HttpClient& c, const std::string& login, const std::string& password) {
  auto r =
      c.Post("/v1/l/login", R"({"login":")" + login + R"(","password":")" + password + R"("})");
  ASSERT_EQ(r.status, 200) << r.error;
  ASSERT_EQ(r.body, R"({"login":"ok"})");
}

// A client of port carrying the session cookie of another client.
std::unique_ptr<HttpClient> WithCookie(int port, HttpClient& from) {
  auto c = std::make_unique<HttpClient>(port);
  c->cookies() = from.cookies();
  return c;
}

TEST(SharedSessionsTest, LoginOnOneReadOnAnotherLogoutEverywhereAndRestarts) {
  PgDatabase db;
  db.Exec(testsupport::kDbuserTable);
  auto a = Start(db);
  auto b = Start(db);
  ASSERT_TRUE(a->started() && b->started());
  AddUser(a->port(), "ann", "pw");

  HttpClient on_a(a->port());
  Login(on_a, "ann", "pw");
  auto on_b = WithCookie(b->port(), on_a);
  EXPECT_EQ(on_b->Get("/v1/t/dbuser").status, 200);
  EXPECT_EQ(on_a.Get("/v1/t/dbuser").status, 200);

  // Both processes restart: the login lives in the database, not in them.
  EXPECT_EQ(a->Stop(), 0);
  EXPECT_EQ(b->Stop(), 0);
  a.reset();
  b.reset();
  auto a2 = Start(db);
  auto b2 = Start(db);
  ASSERT_TRUE(a2->started() && b2->started());
  auto again_a = WithCookie(a2->port(), on_a);
  auto again_b = WithCookie(b2->port(), on_a);
  EXPECT_EQ(again_a->Get("/v1/t/dbuser").status, 200);
  EXPECT_EQ(again_b->Get("/v1/t/dbuser").status, 200);

  // A logout on one process holds on the other at once.
  auto r = again_b->Post("/v1/l/logout", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(again_a->Get("/v1/t/dbuser").status, 401);
  EXPECT_EQ(again_b->Get("/v1/t/dbuser").status, 401);
}

TEST(SharedSessionsTest, IdsNoProcessIssuedAreNotAdopted) {
  PgDatabase db;
  db.Exec(testsupport::kDbuserTable);
  auto a = Start(db);
  ASSERT_TRUE(a->started());
  AddUser(a->port(), "ann", "pw");
  HttpClient c(a->port());
  const std::string planted = "0123456789abcdef0123456789abcdef";
  c.cookies()["korvo_session"] = planted;
  EXPECT_EQ(c.Get("/v1/t/dbuser").status, 401);
  Login(c, "ann", "pw");
  EXPECT_NE(c.cookies().at("korvo_session"), planted);
  EXPECT_EQ(testsupport::StoreScalar(db,
                                     "SELECT count(*) FROM korvo_private.korvo_session"
                                     " WHERE key = encode(sha256('" +
                                         planted + "'), 'hex')"),
            "0");
}

TEST(SharedSessionsTest, AnUnreachableStoreAnswers503AndServingResumes) {
  PgDatabase db;
  db.Exec(testsupport::kDbuserTable);
  testsupport::TcpProxy link(std::stoi(testsupport::ParamValue(db.params(), "port")));
  const std::string through =
      testsupport::WithParam(testsupport::StoreParams(db), "port", std::to_string(link.port()));
  auto s = Start(db, "SessionStoreParams = " + through + "\n");
  ASSERT_TRUE(s->started());
  AddUser(s->port(), "ann", "pw");
  HttpClient c(s->port());
  Login(c, "ann", "pw");
  ASSERT_EQ(c.Get("/v1/t/dbuser").status, 200);

  link.Cut();
  // A valid session is never told 401 while its store cannot be asked; the
  // cache answers for it until its lease (50 ms) is over, then 503.
  bool never_401 = true;
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    const int status = c.Get("/v1/t/dbuser").status;
    never_401 = never_401 && status != 401;
    return status == 503;
  }));
  EXPECT_TRUE(never_401);
  HttpClient fresh(s->port());
  auto login = fresh.Post("/v1/l/login", R"({"login":"ann","password":"pw"})");
  EXPECT_EQ(login.status, 503);
  EXPECT_EQ(login.Header("set-cookie"), "");
  // Routes that need no session are still served.
  EXPECT_EQ(fresh.Get("/v1/s/").status, 200);
  EXPECT_TRUE(s->WaitForOutput("session store"));

  link.Resume();
  EXPECT_EQ(c.Get("/v1/t/dbuser").status, 200);
  Login(fresh, "ann", "pw");
  EXPECT_EQ(fresh.Get("/v1/t/dbuser").status, 200);
}

}  // namespace
