// StatementTimeout in conf/app.conf reaches every route's statements.
#include <string>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "tests/support/service.h"

namespace {

using testsupport::Json;
using testsupport::Service;
using testsupport::ServiceOptions;

// One service runs with a limit of 300 ms, and a read and a write are each made to sleep for 30 s.
// The read carries its pg_sleep in the URL, while the write is slowed by a trigger that only
// reacts to the label 'slow'. Quick statements then show that the same service goes on working.
constexpr char kTimedOut[] = "ERROR:  canceling statement due to statement timeout";

ServiceOptions WithLimit() {
  ServiceOptions o;
  o.app_conf_extra = "StatementTimeout = 300ms\n";
  return o;
}

TEST(StatementTimeoutSetting, ReadsAndWritesPastTheLimitFail) {
  Service s(WithLimit());
  // The seed row is needed, since a restriction is only evaluated when there is a row to test.
  s.db().Exec(
      "CREATE TABLE items (id serial primary key, label text);"
      "INSERT INTO items(label) VALUES ('seed');"
      "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS "
      "$$BEGIN IF NEW.label = 'slow' THEN PERFORM pg_sleep(30); END IF; RETURN NEW; END$$;"
      "CREATE TRIGGER slow BEFORE INSERT OR UPDATE ON items FOR EACH ROW EXECUTE FUNCTION slow()");
  s.LoggedIn();
  auto read = s.client().Get("/v1/t/items/id/pg_sleep(30)%20IS%20NULL");
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(Json(read), (boost::json::value{{"error", kTimedOut}}));
  auto put = s.client().Request("PUT", "/v1/t/items", R"({"label":"slow"})",
                                {{"Content-Type", "application/json"}});
  EXPECT_EQ(put.status, 400);
  EXPECT_NE(s.server().Stderr().find(kTimedOut), std::string::npos);
  // Statements within the limit go on as before.
  put = s.client().Request("PUT", "/v1/t/items", R"({"label":"quick"})",
                           {{"Content-Type", "application/json"}});
  // The seed took id 1 and the cancelled insert used up 2, as sequences are not rolled back, so
  // this row gets 3.
  EXPECT_EQ(put.body, R"({"uid":3})");
  EXPECT_EQ(s.client().Get("/v1/t/items/current_setting('statement_timeout')%20AS%20t").body,
            R"([{"t":"300ms"},{"t":"300ms"}])");
  EXPECT_EQ(s.client().Get("/v1/s/items").status, 200);
}

}  // namespace
