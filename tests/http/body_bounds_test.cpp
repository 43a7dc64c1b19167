// What request bodies may make in memory: JSON bodies decoded within twice
// their size, records read without building what they do not keep, and
// chunked bodies counted by the buffer they hold.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/raw_socket.h"
#include "tests/support/service.h"
#include "tests/support/wait.h"

namespace {

int Connect(int port) { return testsupport::ConnectLoopback(port); }

using testsupport::HttpClient;
using testsupport::Service;
using testsupport::ServiceOptions;

// [1,1,...]: two bytes of text for each value of 16 bytes or more.
std::string Dense(size_t count) {
  std::string text = "[1";
  for (size_t i = 1; i < count; ++i) text += ",1";
  return text + "]";
}

TEST(JsonBodies, PutRowsKeepEveryKeyWithinTwiceTheBody) {
  Service s;
  s.db().Exec("CREATE TABLE docs (id bigserial primary key, label text, doc jsonb)");
  s.LoggedIn();
  const struct {
    std::string name;
    std::string body;
    int status;
    std::string stored;  // the label of the row stored, "" for none
  } cases[] = {
      {"small", R"({"label":"small","doc":[1,2,3]})", 200, "small"},
      {"a long string costs its own bytes",
       R"({"label":")" + std::string(2 << 20, 'r') + R"(","doc":{}})", 200,
       std::string(2 << 20, 'r')},
      // As a malformed body: nothing is stored.
      {"values past twice the body", R"({"label":"dense","doc":)" + Dense(300'000) + "}", 400, ""},
  };
  for (const auto& c : cases) {
    s.db().Exec("TRUNCATE docs");
    auto r = s.client().Request("PUT", "/v1/t/docs", c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.stored.empty()) {
      EXPECT_EQ(r.body, R"({"uid":-1})") << c.name;
      EXPECT_EQ(s.db().Scalar("SELECT count(*) FROM docs"), "0") << c.name;
    } else {
      EXPECT_EQ(s.db().Scalar("SELECT label FROM docs"), c.stored) << c.name;
    }
  }
}

TEST(JsonBodies, RecordsSkipWhatTheyDoNotKeep) {
  Service s;
  s.db().Exec("CREATE TABLE items (id serial primary key, label text)");
  s.db().Exec("INSERT INTO items (label) VALUES ('red')");
  s.AddUser("ann", "pw");
  const std::string junk = Dense(2'000'000);
  auto login =
      s.client().Post("/v1/l/login", R"({"junk":)" + junk + R"(,"LOGIN":"ann","password":"pw"})");
  EXPECT_EQ(login.body, R"({"login":"ok"})");
  auto read = s.client().Post("/v1/t/items", R"({"columns":"label","junk":)" + junk + "}");
  EXPECT_EQ(read.body, R"([{"label":"red"}])");
}

void SendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// The body budget in use, from the admin listener; -1 when unreadable.
double BudgetInUse(HttpClient& admin) {
  std::smatch m;
  const std::string text = admin.Get("/metrics").body;
  if (!std::regex_search(text, m, std::regex("\nkorvo_body_budget_bytes_in_use (\\S+)\n"))) {
    return -1;
  }
  return std::stod(m[1]);
}

TEST(ChunkedBodies, CountTheBufferTheyHoldAndGiveItBack) {
  const int admin_port = testsupport::FreePort();
  ServiceOptions o;
  o.app_conf_extra = "AdminPort = " + std::to_string(admin_port) + "\n";
  Service s(o);
  HttpClient admin(admin_port);
  // Not a size the doubling buffer stops at: it holds more than was sent.
  const size_t sent = (3u << 20) + 12345;
  const struct {
    const char* name;
    bool finish;  // sends the last chunk, else closes the connection
  } cases[] = {{"answered", true}, {"client gone", false}};
  for (const auto& c : cases) {
    int fd = Connect(s.server().port());
    ASSERT_GE(fd, 0);
    SendAll(fd,
            "POST /v1/l/logout HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Transfer-Encoding: chunked\r\n\r\n");
    const std::string piece(4000, 'x');
    for (size_t done = 0; done < sent; done += piece.size()) {
      const size_t n = std::min(piece.size(), sent - done);
      char line[32];
      snprintf(line, sizeof line, "%zx\r\n", n);
      SendAll(fd, line + piece.substr(0, n) + "\r\n");
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return BudgetInUse(admin) >= sent; })) << c.name;
    const double held = BudgetInUse(admin);
    EXPECT_GT(held, sent) << c.name;
    EXPECT_LE(held, 3.0 * sent) << c.name;
    if (c.finish) {
      SendAll(fd, "0\r\n\r\n");
      char buf[64] = {};
      EXPECT_GT(::recv(fd, buf, sizeof buf - 1, 0), 0) << c.name;
      EXPECT_EQ(std::string(buf).rfind("HTTP/1.1 200", 0), 0u) << c.name << ": " << buf;
    }
    ::close(fd);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return BudgetInUse(admin) == 0; })) << c.name;
  }
}

}  // namespace
