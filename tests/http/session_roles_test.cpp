// The postgres session store behind the database's own boundary: with the
// documented setup (the store as a role of its own, its tables in
// korvo_private) a logged-in client's SQL reaches no session, and no row of
// the table logs anybody in; start-up refuses each setup where the
// handlers' role could reach the tables, naming both roles and the fix.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/service.h"

namespace {

using testsupport::HttpClient;
using testsupport::PgDatabase;
using testsupport::ServerOptions;
using testsupport::ServerProcess;
using testsupport::StoreParams;
using testsupport::StoreScalar;

std::string Conf(const std::string& store_line) {
  return "HTTPPort = {port}\nRunMode = prod\nAutoRender = false\n"
         "CopyRequestBody = true\nSessionOn = true\nSessionStore = postgres\n" +
         store_line;
}

std::unique_ptr<ServerProcess> Start(const std::string& paramsdb, const std::string& store_line,
                                     bool expect_start = true) {
  ServerOptions o;
  o.app_conf = Conf(store_line);
  o.paramsdb = paramsdb;
  o.wait_for_port = expect_start;
  return std::make_unique<ServerProcess>(o);
}

TEST(SessionRolesTest, ALoggedInClientReachesNoSessionAndNoRowLogsAnyoneIn) {
  PgDatabase db;
  db.Exec(testsupport::kDbuserTable);
  auto s = Start(db.params(), "SessionStoreParams = " + StoreParams(db) + "\n");
  ASSERT_TRUE(s->started());
  HttpClient c(s->port());
  ASSERT_EQ(c.Post("/v1/l/adduser", "username=ann&password=pw", "application/x-www-form-urlencoded")
                .status,
            200);
  ASSERT_EQ(c.Post("/v1/l/login", R"({"login":"ann","password":"pw"})").status, 200);
  const std::string id = c.cookies().at("korvo_session");
  ASSERT_EQ(c.Get("/v1/t/dbuser").status, 200);

  // Reads and writes by name, schema-qualified, and inside a read's SQL.
  const std::vector<std::pair<std::string, std::string>> tries = {
      {"GET", "/v1/t/korvo_session"},
      {"GET", "/v1/t/korvo_session/id,value"},
      {"GET", "/v1/t/korvo_private.korvo_session"},
      {"GET", "/v1/t/korvo_private.korvo_session/key,value"},
      {"GET", "/v1/t/dbuser/(SELECT%20count(*)%20FROM%20korvo_private.korvo_session)%20AS%20n"},
      {"GET", "/v1/t/dbuser/(SELECT%20max(key)%20FROM%20korvo_private.korvo_session)%20AS%20k"},
      {"PUT", "/v1/t/korvo_private.korvo_session"},
      {"PUT", "/v1/t/korvo_session"},
      {"DELETE", "/v1/t/korvo_private.korvo_session"},
  };
  for (const auto& [method, target] : tries) {
    auto r =
        c.Request(method, target,
                  method == "PUT" ? R"({"key":"x","value":"{}","last_access":"2999-01-01"})" : "");
    // The database refuses (the service answers its error), and nothing of
    // a session comes back.
    EXPECT_TRUE(r.status != 200 || r.body.find("\"error\"") != std::string::npos)
        << method << " " << target << ": " << r.body;
    EXPECT_EQ(r.body.find(id), std::string::npos) << target;
    EXPECT_EQ(r.body.find("user_id"), std::string::npos) << target;
  }
  EXPECT_EQ(StoreScalar(db,
                        "SELECT count(*) FROM korvo_private.korvo_session"
                        " WHERE last_access < now() + interval '1 minute'"),
            "1");

  // The table holds the id's SHA-256, never the id.
  EXPECT_EQ(StoreScalar(db, "SELECT count(*) FROM korvo_private.korvo_session WHERE key = '" + id +
                                "' OR strpos(value, '" + id + "') > 0"),
            "0");
  EXPECT_EQ(StoreScalar(db,
                        "SELECT count(*) FROM korvo_private.korvo_session"
                        " WHERE key = encode(sha256('" +
                            id + "'), 'hex')"),
            "1");
  const std::string key = StoreScalar(db, "SELECT key FROM korvo_private.korvo_session");
  ASSERT_EQ(key.size(), 64u);
  // Copied into a fresh client's cookie, whole or cut to the length of an
  // id, it logs nobody in.
  for (const std::string& cookie : {key, key.substr(0, 32), key.substr(32)}) {
    HttpClient fresh(s->port());
    fresh.cookies()["korvo_session"] = cookie;
    EXPECT_EQ(fresh.Get("/v1/t/dbuser").status, 401) << cookie;
  }
  EXPECT_EQ(c.Get("/v1/t/dbuser").status, 200);
}

// A setup made before start, and what the refusal must name.
struct Refused {
  const char* name;
  // SQL run as the superuser; {role} is a role made for the case.
  std::string admin_sql;
  // The handlers' role: "test", or "{role}".
  bool handlers_is_case_role;
  // The store's line: its own role unless "same" or "none".
  const char* store;
  std::vector<std::string> said;
};

std::string Fill(std::string text, const std::string& role) {
  for (size_t at; (at = text.find("{role}")) != std::string::npos;) text.replace(at, 6, role);
  return text;
}

class SessionRolesRefusalTest : public testing::TestWithParam<Refused> {};

TEST_P(SessionRolesRefusalTest, StartRefusesWithOneLineNamingTheRolesAndTheFix) {
  const Refused& c = GetParam();
  PgDatabase db;
  const std::string role = "h_" + db.name();
  db.AdminExec(Fill(c.admin_sql, role));
  const std::string paramsdb =
      c.handlers_is_case_role ? testsupport::WithParam(db.params(), "user", role) : db.params();
  std::string store_line = "SessionStoreParams = " + StoreParams(db) + "\n";
  if (std::string(c.store) == "same") store_line = "SessionStoreParams = " + db.params() + "\n";
  if (std::string(c.store) == "none") store_line = "";
  auto s = Start(paramsdb, store_line, /*expect_start=*/false);
  auto status = s->WaitForExit(30);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  const std::string err = s->Stderr();
  EXPECT_FALSE(testsupport::PortAccepts(s->port()));
  for (const std::string& part : c.said) {
    EXPECT_NE(err.find(Fill(part, role)), std::string::npos) << part << " in: " << err;
  }
  // One line.
  const size_t line = err.find("korvo-ws: session store:");
  ASSERT_NE(line, std::string::npos) << err;
  EXPECT_EQ(err.find("session store:", err.find('\n', line)), std::string::npos) << err;
  if (c.handlers_is_case_role) db.AdminExec("DROP ROLE " + role);
}

const Refused kRefused[] = {
    {"no_store_params", "SELECT 1", false, "none", {"needs SessionStoreParams"}},
    {"same_role", "SELECT 1", false, "same", {"paramsdb's role test", "a role of its own"}},
    {"schema_usage",
     "GRANT USAGE ON SCHEMA korvo_private TO test",
     false,
     "own",
     {"role test", "test_sessions", "USAGE on schema korvo_private",
      "REVOKE ALL ON SCHEMA korvo_private FROM test"}},
    // Granted on the table the store makes at start.
    {"table_privilege",
     "ALTER DEFAULT PRIVILEGES FOR ROLE test_sessions IN SCHEMA korvo_private"
     " GRANT SELECT ON TABLES TO test",
     false,
     "own",
     {"role test", "test_sessions", "privileges on korvo_private.korvo_session",
      "REVOKE ALL ON ALL TABLES IN SCHEMA korvo_private FROM test"}},
    // A member of the store's role owns what it owns.
    {"member_of_the_store_role",
     "CREATE ROLE {role} LOGIN; GRANT test_sessions TO {role}",
     true,
     "own",
     {"role {role}", "test_sessions", "owns schema korvo_private",
      "REVOKE test_sessions FROM {role}"}},
    {"superuser",
     "CREATE ROLE {role} LOGIN SUPERUSER",
     true,
     "own",
     {"role {role}", "is a superuser", "ALTER ROLE {role} NOSUPERUSER"}},
};

INSTANTIATE_TEST_SUITE_P(Setups, SessionRolesRefusalTest, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// The memory store needs none of it.
TEST(SessionRolesTest, TheMemoryStoreStartsAsBefore) {
  PgDatabase db;
  ServerOptions o;
  o.app_conf = "HTTPPort = {port}\nRunMode = prod\nSessionOn = true\nSessionStore = memory\n";
  o.paramsdb = db.params();
  ServerProcess s(o);
  EXPECT_TRUE(s.started());
}

}  // namespace
