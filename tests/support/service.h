// The whole service for an end-to-end test: a fresh database holding dbuser,
// korvo-ws running against it, and a client with a cookie jar.
#ifndef KORVO_TESTS_SUPPORT_SERVICE_H_
#define KORVO_TESTS_SUPPORT_SERVICE_H_

#include <memory>
#include <string>

#include <boost/json/value.hpp>

#include "tests/support/http_client.h"
#include "tests/support/pg_database.h"
#include "tests/support/server_process.h"

namespace testsupport {

inline constexpr char kDbuserTable[] =
    "CREATE TABLE dbuser (id serial primary key, login varchar(255) unique "
    "not null, password varchar(255))";

struct ServiceOptions {
  std::string run_mode = "prod";
  bool create_dbuser = true;
  // Overrides the database's parameters (e.g. an unreachable server).
  std::string paramsdb;
  // Further lines for the default conf/app.conf.
  std::string app_conf_extra;
};

// No dbuser table, so a test controls the whole schema.
ServiceOptions WithoutDbuser(const std::string& run_mode = "prod");
// paramsdb naming a port nobody listens on.
ServiceOptions Unreachable();

class Service {
 public:
  explicit Service(ServiceOptions options = {});

  PgDatabase& db() { return db_; }
  ServerProcess& server() { return *server_; }
  HttpClient& client() { return *client_; }
  // Another client with a cookie jar of its own.
  std::unique_ptr<HttpClient> NewClient() const;

  // Creates the account through the API; fails the test unless it answers 200.
  void AddUser(const std::string& login, const std::string& password);
  // Logs client in; fails the test unless it answers {"login":"ok"}.
  void Login(HttpClient& client, const std::string& login, const std::string& password);
  // AddUser and Login of client() in one step.
  void LoggedIn(const std::string& login = "ann", const std::string& password = "pw");

 private:
  PgDatabase db_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<HttpClient> client_;
};

// The body parsed as JSON (null for an empty body; a failure for invalid
// JSON).
boost::json::value Json(const HttpResponse& response);

// db's parameters as the postgres session store's own role
// (KORVO_TEST_STORE_ROLE, made by scripts/pg-cluster.sh), which the
// service's role cannot reach.
std::string StoreParams(const PgDatabase& db);
// Runs sql as the store's role: the single value of a one-row query, ""
// for a statement without rows; fails the test on error.
std::string StoreScalar(const PgDatabase& db, const std::string& sql);

// "a=b&c=d" form encoding of one value.
std::string FormEscape(const std::string& text);

}  // namespace testsupport

#endif  // KORVO_TESTS_SUPPORT_SERVICE_H_
