// A throwaway database for one test on the cluster that the test run started.
// KORVO_TEST_PARAMSDB connects as the service's own role (no superuser; it
// creates and owns the tables), KORVO_TEST_ADMIN_PARAMSDB as a superuser,
// which makes and drops the databases and does what needs superuser powers.
// Each test gets its own database, so tests may run in parallel and may
// assume an empty public schema. Setup statements go through libpq directly,
// not the library under test.
#ifndef KORVO_TESTS_SUPPORT_PG_DATABASE_H_
#define KORVO_TESTS_SUPPORT_PG_DATABASE_H_

#include <string>
#include <vector>

namespace testsupport {

// KORVO_TEST_PARAMSDB, or a test failure when the variable is unset.
std::string ClusterParams();
// KORVO_TEST_ADMIN_PARAMSDB (a superuser on the same cluster), or a test
// failure when the variable is unset.
std::string AdminClusterParams();

// The value of key in libpq key/value parameters: the last one given, as
// libpq takes it; "" when there is none.
std::string ParamValue(const std::string& params, const std::string& key);
// The parameters with every value of key replaced by value.
std::string WithParam(const std::string& params, const std::string& key, const std::string& value);

class PgDatabase {
 public:
  // Creates a fresh database; fails the current test when that is impossible.
  PgDatabase();
  ~PgDatabase();  // drops it, cutting off remaining connections
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;

  const std::string& name() const { return name_; }
  // libpq key/value parameters that reach this database as the service's
  // role, and as the superuser.
  const std::string& params() const { return params_; }
  const std::string& admin_params() const { return admin_params_; }

  // Runs setup SQL as the service's role (several statements allowed); fails
  // the test on error.
  void Exec(const std::string& sql) const;
  // The same as the superuser.
  void AdminExec(const std::string& sql) const;
  // First column of every row of a query, as text ("<NULL>" for NULL).
  std::vector<std::string> Column(const std::string& sql) const;
  // The single value of a one-row, one-column query.
  std::string Scalar(const std::string& sql) const;

 private:
  std::string name_;
  std::string params_;
  std::string admin_params_;
};

}  // namespace testsupport

#endif  // KORVO_TESTS_SUPPORT_PG_DATABASE_H_
