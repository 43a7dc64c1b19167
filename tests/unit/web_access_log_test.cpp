// The access log's line, its masking, and its writer that never waits for a
// reader.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "web/log/access_log.h"

namespace web {
namespace {

TEST(AccessLog, MaskTarget) {
  const char* cases[][2] = {
      {"/v1/s/", "/v1/s/"},
      {"/a?password=x&b=1", "/a?password=***&b=1"},
      {"/a?b=1&PassWord=x&pwd=&api_token=t&Secret=s",
       "/a?b=1&PassWord=***&pwd=***&api_token=***&Secret=***"},
      {"/a?pass%77ord=x", "/a?pass%77ord=***"},
      {"/a?p%61ss=x&x=password", "/a?p%61ss=***&x=password"},
      {"/a?password", "/a?password"},
      {"/a?&&password=1&", "/a?&&password=***&"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskTarget(c[0]), c[1]) << c[0];
}

TEST(AccessLog, LineIsOneEscapedObject) {
  AccessEntry e{"10.0.0.1", "GET", "/v1/t/x?q=\n\x7f\xc2\x85<", "/v1/t/:table", 200, 42, 0.00125};
  std::string line = AccessLine(e, 0);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\x7f'), std::string::npos);
  EXPECT_NE(line.find("\\u007f"), std::string::npos);
  EXPECT_NE(line.find("\\u0085"), std::string::npos);
  boost::json::object o = boost::json::parse(line).as_object();
  EXPECT_EQ(o["client"], "10.0.0.1");
  EXPECT_EQ(o["status"], 200);
  EXPECT_EQ(o["bytes"], 42);
  EXPECT_DOUBLE_EQ(o["duration_ms"].to_number<double>(), 1.25);
  EXPECT_EQ(o["route"], "/v1/t/:table");
  EXPECT_EQ(line.rfind("{\"time\":\"", 0), 0u);
}

TEST(AccessLog, ASlowReaderDropsLinesAndHoldsNoCaller) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  constexpr int kLines = 20000;
  std::string drained;
  std::thread reader;
  uint64_t dropped = 0;
  {
    AccessLog log(fds[1], 4096);
    // Nobody reads yet: the pipe fills, the writer blocks, and Record still
    // returns every time.
    for (int i = 0; i < kLines; ++i) {
      log.Record(
          {"127.0.0.1", "GET", "/" + std::to_string(i) + std::string(100, 'x'), "none", 404, 0, 0});
    }
    dropped = log.Dropped();
    EXPECT_GT(dropped, 0u);
    reader = std::thread([&] {
      char buf[4096];
      ssize_t n;
      while ((n = read(fds[0], buf, sizeof buf)) > 0) drained.append(buf, static_cast<size_t>(n));
    });
    // Leaving the scope writes what still waits.
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);
  // Every line kept went out whole, in order.
  size_t lines = 0, at = 0;
  int last = -1;
  while (at < drained.size()) {
    size_t end = drained.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    boost::json::object o = boost::json::parse(drained.substr(at, end - at)).as_object();
    int n = std::stoi(std::string(o["path"].as_string()).substr(1));
    EXPECT_GT(n, last);
    last = n;
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines + dropped, static_cast<size_t>(kLines));
}

}  // namespace
}  // namespace web
