// The database role as the security boundary: what clients' SQL can reach
// under the service's own role (set up by deploy/role.sql), and the start-up
// warning for a role with powers over the host.
#include <unistd.h>

#include <string>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "tests/support/pg_database.h"
#include "tests/support/server_process.h"
#include "tests/support/service.h"

namespace {

using testsupport::Json;
using testsupport::PgDatabase;
using testsupport::ServerOptions;
using testsupport::ServerProcess;
using testsupport::Service;

class RoleReads : public ::testing::Test {
 protected:
  void SetUp() override {
    s_.db().Exec(
        "CREATE TABLE items (id serial primary key, label varchar(80));"
        "INSERT INTO items(label) VALUES ('red')");
    s_.LoggedIn();
  }
  testsupport::HttpResponse Read(const std::string& columns, const std::string& restriction) {
    boost::json::object body{{"columns", columns}, {"restriction", restriction}};
    return s_.client().Post("/v1/t/items", boost::json::serialize(body));
  }
  Service s_;
};

TEST_F(RoleReads, ClientSqlCannotReachTheHostOrOtherSessions) {
  struct Case {
    const char* restriction;
    const char* error;
  };
  const Case cases[] = {
      {"pg_terminate_backend(pg_backend_pid())",
       "ERROR:  permission denied for function pg_terminate_backend"},
      {"pg_cancel_backend(pg_backend_pid())",
       "ERROR:  permission denied for function pg_cancel_backend"},
      {"lo_export(4242, '/tmp/korvo-x') = 1", "ERROR:  permission denied for function lo_export"},
      {"pg_read_file('/etc/hostname') IS NOT NULL",
       "ERROR:  permission denied for function pg_read_file"},
      {"(SELECT count(*) FROM pg_ls_dir('.')) > 0",
       "ERROR:  permission denied for function pg_ls_dir"},
      {"pg_reload_conf()", "ERROR:  permission denied for function pg_reload_conf"},
      {"pg_create_physical_replication_slot('pin') IS NOT NULL",
       "ERROR:  must be superuser or replication role to use replication slots"},
      {"pg_logical_emit_message(false, 'k', 'v') IS NOT NULL",
       "ERROR:  permission denied for function pg_logical_emit_message"},
      {"set_config('role', 'pg_read_server_files', true) IS NOT NULL",
       "ERROR:  permission denied to set role \"pg_read_server_files\""},
      {"nextval('items_id_seq') > 0",
       "ERROR:  cannot execute nextval() in a read-only transaction"},
      {"id IN (SELECT id FROM items FOR UPDATE)",
       "ERROR:  cannot execute SELECT FOR UPDATE in a read-only transaction"},
  };
  for (const Case& c : cases) {
    auto r = Read("id", c.restriction);
    EXPECT_EQ(r.status, 200) << c.restriction;
    boost::json::value v = Json(r);
    ASSERT_TRUE(v.is_object()) << c.restriction << ": " << r.body;
    EXPECT_EQ(v.at("error").as_string(), c.error) << c.restriction;
  }
  EXPECT_EQ(s_.db().Scalar("SELECT count(*) FROM items"), "1");
  EXPECT_EQ(s_.db().Scalar("SELECT count(*) FROM pg_replication_slots"), "0");
}

TEST_F(RoleReads, RoleCarriesAStatementTimeoutAndOwnsItsTables) {
  auto r = Read(
      "current_setting('statement_timeout') AS t, "
      "current_setting('temp_file_limit') AS f, "
      "current_setting('log_min_error_statement') AS l",
      "");
  EXPECT_EQ(r.body, R"([{"f":"1GB","l":"panic","t":"30s"}])");
  // The tests' setup runs as the service's role, as scripts/run.sh does.
  EXPECT_EQ(s_.db().Scalar("SELECT bool_and(tableowner = current_user)::text "
                           "FROM pg_tables WHERE schemaname = 'public'"),
            "true");
  EXPECT_EQ(s_.db().Scalar("SELECT rolsuper::text FROM pg_roles WHERE rolname = current_user"),
            "false");
}

// A role made for one case, dropped at the end.
class ScratchRole {
 public:
  ScratchRole(const PgDatabase& db, const std::string& attributes, const std::string& grant)
      : db_(db) {
    static int counter = 0;
    name_ = "korvo_role_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    db_.AdminExec("CREATE ROLE " + name_ + " LOGIN " + attributes);
    if (!grant.empty()) db_.AdminExec("GRANT " + grant + " TO " + name_);
  }
  ~ScratchRole() { db_.AdminExec("DROP ROLE IF EXISTS " + name_); }
  const std::string& name() const { return name_; }

 private:
  const PgDatabase& db_;
  std::string name_;
};

TEST(RoleWarning, StartLogsOneLineForPowersOverTheHost) {
  PgDatabase db;
  struct Case {
    const char* attributes;
    const char* grant;
    const char* held;  // "" for no warning
  };
  // The NOINHERIT case expects a warning too: such a member does not use the granted role's rights
  // automatically but can still take them with SET ROLE. Several powers share one line,
  // REPLICATION first. CREATEDB and pg_monitor must draw no warning.
  const Case cases[] = {
      {"SUPERUSER", "", "is a superuser"},
      {"REPLICATION", "", "holds REPLICATION"},
      {"", "pg_read_server_files", "holds pg_read_server_files"},
      {"", "pg_write_server_files", "holds pg_write_server_files"},
      {"NOINHERIT", "pg_execute_server_program", "holds pg_execute_server_program"},
      {"REPLICATION", "pg_read_server_files, pg_write_server_files",
       "holds REPLICATION, pg_read_server_files, pg_write_server_files"},
      {"CREATEDB", "pg_monitor", ""},
  };
  for (const Case& c : cases) {
    ScratchRole role(db, c.attributes, c.grant);
    ServerOptions o;
    o.run_mode = "prod";
    // In a libpq key/value string a later keyword replaces an earlier one, so this user wins over
    // one already in params().
    o.paramsdb = db.params() + " user=" + role.name();
    ServerProcess server(o);
    ASSERT_TRUE(server.started());
    std::string err = server.Stderr();
    // The colon after held closes the list of powers: for the second case the log must have "holds
    // REPLICATION: ", so a further power named after it would fail the match.
    std::string line = "[WARN] the database role \"" + role.name() + "\" " + c.held + ": ";
    if (*c.held == '\0') {
      EXPECT_EQ(err.find("[WARN]"), std::string::npos) << c.attributes << c.grant << err;
    } else {
      EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
      EXPECT_NE(err.find("deploy/role.sql"), std::string::npos);
    }
    // The role is dropped at the end of the iteration, so the server logged in as it is stopped
    // first.
    server.Stop();
  }
}

TEST(RoleWarning, TheServiceRoleStartsQuietly) {
  PgDatabase db;
  ServerOptions o;
  o.run_mode = "prod";
  o.paramsdb = db.params();
  ServerProcess server(o);
  ASSERT_TRUE(server.started());
  // Looks for a warning of any kind, not just the one about the role.
  EXPECT_EQ(server.Stderr().find("[WARN]"), std::string::npos) << server.Stderr();
}

}  // namespace
