// A PgBouncer in transaction pooling for one test, on 127.0.0.1 in front of
// one database of the test cluster (trust, as the cluster). As root it runs
// as the account postgres: PgBouncer refuses to run as root.
#ifndef KORVO_TESTS_SUPPORT_PGBOUNCER_H_
#define KORVO_TESTS_SUPPORT_PGBOUNCER_H_

#include <string>

namespace testsupport {

class PgBouncer {
 public:
  // params: the database's libpq key/value parameters (host, port, dbname
  // and user are read from them).
  explicit PgBouncer(const std::string& params);
  ~PgBouncer();
  PgBouncer(const PgBouncer&) = delete;
  PgBouncer& operator=(const PgBouncer&) = delete;

  // False when PgBouncer is not installed or did not start (the reason in
  // problem()).
  bool started() const { return started_; }
  const std::string& problem() const { return problem_; }
  // The same parameters with PgBouncer's host and port.
  const std::string& params() const { return params_; }

 private:
  std::string folder_;
  std::string params_;
  std::string problem_;
  bool started_ = false;
};

}  // namespace testsupport

#endif  // KORVO_TESTS_SUPPORT_PGBOUNCER_H_
