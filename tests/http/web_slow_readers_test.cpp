// Streamed reads held back by clients that read nothing wait without a
// worker: other requests are still answered, and past StreamWaitMax such a
// read is refused with 503 and Retry-After.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/raw_socket.h"
#include "tests/support/server_process.h"
#include "tests/support/service.h"
#include "tests/support/wait.h"

namespace {

using testsupport::SendOnly;

using testsupport::Service;
using testsupport::ServiceOptions;

TEST(SlowReaders, StalledStreamsHoldNoWorkerAndPastTheirBoundAreRefused) {
  // More stalled reads than the 64 workers, all within the bound.
  constexpr int kStalled = 70;
  const int admin_port = testsupport::FreePort();
  ServiceOptions o;
  o.app_conf_extra = "StreamWaitMax = " + std::to_string(kStalled) +
                     "\nAdminPort = " + std::to_string(admin_port) + "\n";
  Service s(o);
  // Generous timeouts: under the sanitizers, beside a full parallel run,
  // one answer may take long.
  testsupport::HttpClient admin(admin_port, 120);
  s.db().Exec(
      "CREATE TABLE many (id int, label text);"
      "INSERT INTO many SELECT g, repeat('x', 50) FROM generate_series(1, 40000) g");
  s.LoggedIn();
  const std::string cookie = "korvo_session=" + s.client().cookies()["korvo_session"];
  // 400 MB of answer each, far more than the socket buffers and the queue hold.
  const std::string big =
      "GET /v1/t/many/id,repeat('y',10000)%20AS%20z HTTP/1.1\r\nHost: x\r\n"
      "Cookie: " +
      cookie + "\r\n\r\n";
  std::vector<int> stalled;
  for (int i = 0; i < kStalled; ++i) stalled.push_back(SendOnly(s.server().port(), big));
  // Every answer is under way, holding a slot ...
  auto open = [&admin] {
    const std::string m = admin.Get("/metrics").body;
    auto at = m.find("\nkorvo_streams_open ");
    return at == std::string::npos ? -1 : std::stoi(m.substr(at + 20));
  };
  EXPECT_TRUE(testsupport::WaitUntil([&] { return open() == kStalled; }, 60))
      << open() << " of " << kStalled << " answers under way";
  // ... and each query waits for the service, which waits for its client:
  // on sending its rows, or (a read fetched in batches) for the next FETCH.
  auto waiting = [&s] {
    return std::stoi(
        s.db().Scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                      " AND query LIKE '%repeat(''y'',10000)%'"
                      " AND wait_event IN ('ClientWrite', 'ClientRead')"));
  };
  EXPECT_TRUE(testsupport::WaitUntil([&] { return waiting() == kStalled; }, 60))
      << waiting() << " of " << kStalled << " reads wait";

  // An anonymous request is answered meanwhile.
  auto anonymous = s.NewClient();
  auto schema = anonymous->Get("/v1/s/");
  EXPECT_EQ(schema.status, 200) << schema.error;

  // One more big read finds no slot: refused before anything of it went out.
  auto refused = s.client().Get("/v1/t/many/id,repeat('y',10000)%20AS%20z");
  EXPECT_EQ(refused.status, 503) << refused.error;
  EXPECT_EQ(refused.Header("Retry-After"), "1");
  // A small read needs no slot.
  EXPECT_EQ(s.client().Get("/v1/t/many/id/id=2").body, R"([{"id":"2"}])");

  for (int fd : stalled) ::close(fd);
  // The slots come back as the stalled answers end (slowly under the
  // sanitizers: each ends at its next write).
  EXPECT_TRUE(testsupport::WaitUntil([&] { return open() == 0; }, 300)) << open() << " still open";
  testsupport::HttpClient again(s.server().port(), 120);
  again.cookies() = s.client().cookies();
  EXPECT_EQ(again.Get("/v1/t/many").status, 200);
}

}  // namespace
