// /metrics on the admin port carries the process's own figures under
// Prometheus's names and the build's version and commit.
#include <unistd.h>

#include <ctime>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace {

double Value(const std::string& body, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(body, m, std::regex("\n" + name + " ([0-9.e+]+)\n"))) return -1;
  return std::stod(m[1]);
}

TEST(ProcessMetrics, ProcessFiguresAndBuildInfo) {
  const int admin_port = testsupport::FreePort();
  testsupport::ServerOptions o;
  o.app_conf =
      "HTTPPort = {port}\nSessionOn = true\nAdminPort = " + std::to_string(admin_port) + "\n";
  const double before = static_cast<double>(std::time(nullptr));
  testsupport::ServerProcess server(o);
  ASSERT_TRUE(server.started());
  testsupport::HttpClient admin(admin_port);
  auto m = admin.Get("/metrics");
  ASSERT_EQ(m.status, 200);
  const std::string& body = m.body;
  for (const char* head :
       {"# TYPE process_cpu_seconds_total counter", "# TYPE process_resident_memory_bytes gauge",
        "# TYPE process_open_fds gauge", "# TYPE process_start_time_seconds gauge",
        "# TYPE process_max_fds gauge", "# TYPE korvo_build_info gauge"}) {
    EXPECT_NE(body.find(std::string(head) + "\n"), std::string::npos) << head << "\n" << body;
  }
  EXPECT_GE(Value(body, "process_cpu_seconds_total"), 0);
  EXPECT_GT(Value(body, "process_resident_memory_bytes"), 1 << 20);
  // Listening sockets, the standard streams and the connection at least.
  EXPECT_GE(Value(body, "process_open_fds"), 5);
  // Started after the test took its time (whole seconds), and not later
  // than now.
  double start = Value(body, "process_start_time_seconds");
  EXPECT_GE(start, before - 1);
  EXPECT_LE(start, static_cast<double>(std::time(nullptr)) + 1);

  std::smatch info;
  ASSERT_TRUE(std::regex_search(
      body, info,
      std::regex("\nkorvo_build_info\\{version=\"([0-9.]+)\",commit=\"([^\"]+)\"\\} 1\n")))
      << body;
  std::string cmake = testsupport::ReadFile(std::string(KORVO_SOURCE_DIR) + "/CMakeLists.txt");
  EXPECT_NE(cmake.find("VERSION " + info[1].str() + " "), std::string::npos) << info[1];
  EXPECT_FALSE(info[2].str().empty());
}

}  // namespace
