#include "tests/support/service.h"

#include <libpq-fe.h>

#include <cstdlib>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <gtest/gtest.h>

namespace testsupport {

std::string StoreScalar(const PgDatabase& db, const std::string& sql) {
  PGconn* pg = PQconnectdb(StoreParams(db).c_str());
  std::string value = "<error>";
  if (PQstatus(pg) == CONNECTION_OK) {
    PGresult* res = PQexec(pg, sql.c_str());
    const ExecStatusType st = PQresultStatus(res);
    if (st == PGRES_TUPLES_OK && PQntuples(res) == 1) {
      value = PQgetisnull(res, 0, 0) ? "<NULL>" : PQgetvalue(res, 0, 0);
    } else if (st == PGRES_COMMAND_OK) {
      value = "";
    } else {
      ADD_FAILURE() << sql << ": " << PQresultErrorMessage(res);
    }
    PQclear(res);
  } else {
    ADD_FAILURE() << "cannot connect as the store's role: " << PQerrorMessage(pg);
  }
  PQfinish(pg);
  return value;
}

std::string StoreParams(const PgDatabase& db) {
  const char* role = std::getenv("KORVO_TEST_STORE_ROLE");
  return WithParam(db.params(), "user", role != nullptr && *role != '\0' ? role : "test_sessions");
}

ServiceOptions WithoutDbuser(const std::string& run_mode) {
  ServiceOptions o;
  o.run_mode = run_mode;
  o.create_dbuser = false;
  return o;
}

ServiceOptions Unreachable() {
  ServiceOptions o = WithoutDbuser();
  o.paramsdb = "host=127.0.0.1 port=" + std::to_string(FreePort()) +
               " user=test dbname=test sslmode=disable connect_timeout=5";
  return o;
}

Service::Service(ServiceOptions options) {
  if (options.create_dbuser) db_.Exec(kDbuserTable);
  ServerOptions so;
  so.run_mode = options.run_mode;
  // An empty paramsdb means the fixture's own database; Unreachable() fills it in to point
  // elsewhere.
  so.paramsdb = options.paramsdb.empty() ? db_.params() : options.paramsdb;
  if (!options.app_conf_extra.empty()) {
    // Setting app_conf replaces the default text as a whole, so the default is rebuilt here and
    // the extra lines appended. The port is picked first because it is written into that text.
    so.port = FreePort();
    so.app_conf = DefaultAppConf(so.port, so.run_mode) + options.app_conf_extra;
  }
  server_ = std::make_unique<ServerProcess>(so);
  client_ = std::make_unique<HttpClient>(server_->port());
}

std::unique_ptr<HttpClient> Service::NewClient() const {
  return std::make_unique<HttpClient>(server_->port());
}

void Service::AddUser(const std::string& login, const std::string& password) {
  auto c = NewClient();
  HttpResponse r = c->Post("/v1/l/adduser",
                           "username=" + FormEscape(login) + "&password=" + FormEscape(password),
                           "application/x-www-form-urlencoded");
  ASSERT_EQ(r.status, 200) << r.error << r.body;
}

void Service::Login(HttpClient& client, const std::string& login, const std::string& password) {
  boost::json::object body{{"login", login}, {"password", password}};
  HttpResponse r = client.Post("/v1/l/login", boost::json::serialize(body));
  ASSERT_EQ(r.status, 200) << r.error;
  // Indented outside run mode "prod".
  ASSERT_EQ(Json(r), boost::json::value(boost::json::object{{"login", "ok"}})) << r.body;
}

void Service::LoggedIn(const std::string& login, const std::string& password) {
  AddUser(login, password);
  Login(*client_, login, password);
}

boost::json::value Json(const HttpResponse& response) {
  // The parser reports empty input as an error, so an empty body is turned into null before it.
  if (response.body.empty()) return nullptr;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(response.body, ec);
  EXPECT_FALSE(ec) << "not JSON: " << response.body;
  return v;
}

std::string FormEscape(const std::string& text) {
  // Escapes everything outside the unreserved set, so "a&b=c" becomes "a%26b%3Dc" and stays one
  // value.
  return boost::urls::encode(text, boost::urls::unreserved_chars);
}

}  // namespace testsupport
