#include "tests/support/pg_database.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <regex>

#include <gtest/gtest.h>
#include <libpq-fe.h>

namespace testsupport {
namespace {

using ConnPtr = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

ConnPtr Connect(const std::string& params) {
  ConnPtr conn(PQconnectdb(params.c_str()), &PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    ADD_FAILURE() << "cannot connect to the test cluster (" << params
                  << "): " << PQerrorMessage(conn.get());
  }
  return conn;
}

ResultPtr Run(PGconn* conn, const std::string& sql) {
  ResultPtr res(PQexec(conn, sql.c_str()), &PQclear);
  ExecStatusType st = PQresultStatus(res.get());
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    ADD_FAILURE() << "setup statement failed: " << sql << "\n" << PQerrorMessage(conn);
  }
  return res;
}

}  // namespace

namespace {

std::string Required(const char* name) {
  const char* p = std::getenv(name);
  if (p == nullptr || *p == '\0') {
    ADD_FAILURE() << name
                  << " is not set: run the tests through "
                     "scripts/test.sh, which starts a PostgreSQL cluster";
    return "";
  }
  return p;
}

}  // namespace

std::string ClusterParams() { return Required("KORVO_TEST_PARAMSDB"); }
std::string AdminClusterParams() { return Required("KORVO_TEST_ADMIN_PARAMSDB"); }

PgDatabase::PgDatabase() {
  static std::atomic<int> counter{0};
  name_ = "korvo_t_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  ConnPtr admin = Connect(AdminClusterParams());
  // Made from template1, which the cluster's set-up gave the service role's
  // grants (deploy/role.sql).
  Run(admin.get(), "CREATE DATABASE " + name_);
  params_ = ClusterParams() + " dbname=" + name_;
  admin_params_ = AdminClusterParams() + " dbname=" + name_;
}

PgDatabase::~PgDatabase() {
  ConnPtr admin = Connect(AdminClusterParams());
  ResultPtr res(PQexec(admin.get(), ("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)").c_str()),
                &PQclear);
}

void PgDatabase::Exec(const std::string& sql) const {
  ConnPtr conn = Connect(params_);
  Run(conn.get(), sql);
}

void PgDatabase::AdminExec(const std::string& sql) const {
  ConnPtr conn = Connect(admin_params_);
  Run(conn.get(), sql);
}

std::vector<std::string> PgDatabase::Column(const std::string& sql) const {
  ConnPtr conn = Connect(params_);
  ResultPtr res = Run(conn.get(), sql);
  std::vector<std::string> out;
  for (int i = 0; i < PQntuples(res.get()); ++i) {
    out.push_back(PQgetisnull(res.get(), i, 0) ? "<NULL>" : PQgetvalue(res.get(), i, 0));
  }
  return out;
}

std::string PgDatabase::Scalar(const std::string& sql) const {
  std::vector<std::string> col = Column(sql);
  if (col.size() != 1) {
    ADD_FAILURE() << "expected one row from: " << sql << ", got " << col.size();
    return "";
  }
  return col[0];
}

std::string ParamValue(const std::string& params, const std::string& key) {
  // The leading "(^| )" stops a key from matching the tail of a longer one. Later matches
  // overwrite earlier ones: "dbname=a dbname=b" gives "b".
  const std::regex entry("(^| )" + key + "=(\\S+)");
  std::string value;
  for (auto it = std::sregex_iterator(params.begin(), params.end(), entry);
       it != std::sregex_iterator(); ++it) {
    value = (*it)[2];
  }
  return value;
}

std::string WithParam(const std::string& params, const std::string& key, const std::string& value) {
  return std::regex_replace(params, std::regex("(^| )" + key + "=\\S+"), "$1" + key + "=" + value);
}

}  // namespace testsupport
