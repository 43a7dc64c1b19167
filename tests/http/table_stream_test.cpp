// Table reads written as rows arrive: the body of the buffered answer byte
// for byte, its framing as real clients read it, answers cut by a failure,
// and clients that go away or stop reading.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>
#include <gtest/gtest.h>

#include "json/writer.h"
#include "korvo/pg.h"
#include "tests/support/raw_socket.h"
#include "tests/support/wait.h"
#include "tests/support/files.h"
#include "tests/support/service.h"

namespace {

using testsupport::SendOnly;

using testsupport::Service;
using testsupport::ServiceOptions;

// Answers up to this size go out whole with a Content-Length; longer ones are sent while rows
// still arrive, chunked in HTTP/1.1 and ended by closing the connection in HTTP/1.0. The tests
// compare such bodies with the same read done in one piece through korvo and jsonio, and let curl
// and Python judge the framing. Others use raw sockets that leave or never read, and watch
// pg_stat_activity to see what becomes of the statement. Each test calls Start first, which
// creates the service, its tables and the session cookie.
constexpr size_t kFirstBuffer = 64 * 1024;

struct Ran {
  // Stays -1 when the command could not be started.
  int status = -1;
  std::string out;
};

// Only standard output is collected, so a command whose error text matters has to end in 2>&1. The
// string goes through the shell, which is why callers put single quotes around cookies and around
// targets with parentheses.
Ran Shell(const std::string& command) {
  Ran r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  // 128 stands for a command that did not exit by itself, for example one ended by a signal.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
  return r;
}

// Reads one answer with Python's http.client; prints "status framing
// complete|incomplete" and writes a complete body to the file.
constexpr char kPythonClient[] = R"(import http.client, sys
port, cookie, path, version, out = sys.argv[1:6]
c = http.client.HTTPConnection("127.0.0.1", int(port), timeout=60)
if version == "1.0":
    c._http_vsn = 10
    c._http_vsn_str = "HTTP/1.0"
c.request("GET", path, headers={"Cookie": cookie})
r = c.getresponse()
framing = "chunked" if r.chunked else ("length" if r.length is not None else "close")
try:
    body = r.read()
except (http.client.IncompleteRead, ConnectionResetError) as e:
    print(r.status, framing, "incomplete")
    sys.exit(0)
open(out, "wb").write(body)
print(r.status, framing, "complete")
)";

class StreamedReads : public ::testing::Test {
 protected:
  void Start(ServiceOptions options = {}) {
    // On a second call the new service is built before the old one is destroyed, so for a moment
    // both exist.
    s_ = std::make_unique<Service>(options);
    // Table v holds a row of unusual values, a row of empty, zero and special ones, and a row of
    // NULLs, so each column type passes through the writer in several forms. Table many has 40000
    // rows, enough to go far past the first buffer.
    s_->db().Exec(
        "CREATE TABLE v (id serial, b bool, y bytea, f4 real, f8 float8, d date, t time,"
        " ts timestamp, tz timestamptz, ttz timetz, n numeric, i int, s text, j jsonb);"
        "INSERT INTO v (b, y, f4, f8, d, t, ts, tz, ttz, n, i, s, j) VALUES"
        " (true, '\\x00ff41', 1.5, 1e-7, '2022-05-17', '08:30:00', '2022-05-17 08:30:00.25',"
        "  '2022-05-17 10:30:00+02', '08:30:00+02', 12.50, -7,"
        "  E'a<b> & \"q\" \\\\ \\n \\t é \u2028 日本', '{\"k\": [1]}'),"
        " (false, '', 'NaN', 123456789, 'infinity', '00:00:00', '-infinity', 'infinity',"
        "  '00:00:00+00', 'NaN', 0, '', 'null'),"
        " (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
        "CREATE TABLE many (id int, label text);"
        "INSERT INTO many SELECT g, repeat('x', 50) FROM generate_series(1, 40000) g;"
        "CREATE TABLE empty (id int);"
        "CREATE TABLE w (id serial primary key, label text)");
    s_->LoggedIn();
    // curl, Python and the raw sockets do not share the client's cookies, so the session is kept
    // as header text. It exists only after the login above.
    cookie_ = "korvo_session=" + s_->client().cookies()["korvo_session"];
  }

  // The answer of the buffered read for the same pieces.
  std::string Buffered(const std::string& table, const std::vector<std::string>& columns,
                       const std::string& restriction, const std::string& indent) {
    // This opens a connection of its own and bypasses the service, so the expected text does not
    // depend on the streaming code under test.
    korvo::Db db = korvo::Open("postgres", s_->db().params());
    auto [rows, err] = db.Table(table).GetAssociativeArray(columns, restriction, {}, "");
    // A failed read is expected as the same error object the route answers, which lets the missing
    // table be compared like any other case.
    if (err) return jsonio::Write(boost::json::object{{"error", err.text()}}, {indent});
    return jsonio::Write(korvo::ToJson(rows), {indent});
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(s_->server().port()) + path;
  }

  // Backends of the service's database running a statement like the
  // pattern (and matching the further condition).
  int Backends(const std::string& like, const std::string& also) {
    return std::stoi(
        s_->db().Scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                        " AND pid <> pg_backend_pid() AND query LIKE '" +
                        like + "'" + also));
  }

  // Waits for the count of those backends to become want.
  bool AwaitBackends(const std::string& like, int want, const std::string& also = "") {
    return testsupport::WaitUntil([&] { return Backends(like, also) == want; });
  }

  std::unique_ptr<Service> s_;
  std::string cookie_;
};

TEST_F(StreamedReads, BodyIsTheBufferedAnswerInEveryRunMode) {
  struct Case {
    std::string target;
    std::string table;
    std::vector<std::string> columns;
    std::string restriction;
  };
  // In prod a row with a three-digit id takes 74 bytes with its comma. That makes 59093 bytes for
  // 800 rows, 65013 for 880 and 73894 for 1000, so the limit of 65536 lies between the last two.
  // The indent in dev makes the same rows longer.
  const Case cases[] = {
      {"/v1/t/empty", "empty", {"*"}, ""},
      {"/v1/t/v", "v", {"*"}, ""},
      {"/v1/t/many/id,label/id%3C=1", "many", {"id", "label"}, "id<=1"},
      // Around the end of the first buffer, and well past it.
      {"/v1/t/many/id,label/id%3C=800", "many", {"id", "label"}, "id<=800"},
      {"/v1/t/many/id,label/id%3C=880", "many", {"id", "label"}, "id<=880"},
      {"/v1/t/many/id,label/id%3C=1000", "many", {"id", "label"}, "id<=1000"},
      {"/v1/t/many", "many", {"*"}, ""},
      {"/v1/t/nosuch", "nosuch", {"*"}, ""},
  };
  for (const std::string mode : {"prod", "dev"}) {
    ServiceOptions o;
    o.run_mode = mode;
    Start(o);
    const std::string indent = mode == "prod" ? "" : "  ";
    // These record which framings occurred; without them the test could pass although the cases
    // had all fallen on one side of the limit.
    bool chunked = false, whole = false;
    for (const Case& c : cases) {
      auto r = s_->client().Get(c.target);
      ASSERT_EQ(r.status, 200) << mode << " " << c.target << ": " << r.error;
      EXPECT_EQ(r.body, Buffered(c.table, c.columns, c.restriction, indent))
          << mode << " " << c.target;
      if (r.body.size() <= kFirstBuffer) {
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size())) << c.target;
        whole = true;
      } else {
        EXPECT_EQ(r.Header("Transfer-Encoding"), "chunked") << c.target;
        // Header gives an empty string for a missing field. A chunked answer must not carry a
        // length as well.
        EXPECT_EQ(r.Header("Content-Length"), "") << c.target;
        chunked = true;
      }
      // The same headers in either framing.
      EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(r.Header("Cache-Control"), "no-store") << c.target;
      EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << c.target;
    }
    EXPECT_TRUE(chunked && whole) << "both framings were seen";
    // The POST form is held to the same bytes, with enough rows to pass the first buffer.
    auto post = s_->client().Post("/v1/t/many", R"({"columns":"*","restriction":"id<=3000"})");
    EXPECT_EQ(post.body, Buffered("many", {"*"}, "id<=3000", indent)) << mode;
  }
}

TEST_F(StreamedReads, RealClientsReadChunkedAndCloseDelimitedAnswers) {
  Start();
  const std::string want = Buffered("many", {"*"}, "", "");
  ASSERT_GT(want.size(), kFirstBuffer);
  const std::string dir = s_->server().folder();
  testsupport::WriteFile(dir + "/client.py", kPythonClient);
  const std::string port = std::to_string(s_->server().port());
  for (const std::string version : {"1.1", "1.0"}) {
    std::string out = dir + "/py." + version;
    Ran py = Shell("python3 " + dir + "/client.py " + port + " '" + cookie_ + "' /v1/t/many " +
                   version + " " + out);
    EXPECT_EQ(py.out,
              std::string("200 ") + (version == "1.1" ? "chunked" : "close") + " complete\n")
        << version;
    EXPECT_TRUE(testsupport::ReadFile(out) == want) << "python, HTTP/" << version;

    out = dir + "/curl." + version;
    Ran curl = Shell("curl -sS --http" + version + " -H '" + "Cookie: " + cookie_ + "' -o " + out +
                     " -D " + out + ".head '" + Url("/v1/t/many") + "'");
    EXPECT_EQ(curl.status, 0) << curl.out;
    EXPECT_TRUE(testsupport::ReadFile(out) == want) << "curl, HTTP/" << version;
    std::string head = testsupport::ReadFile(out + ".head");
    EXPECT_EQ(head.find("Transfer-Encoding: chunked") != std::string::npos, version == "1.1")
        << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  }
}

TEST_F(StreamedReads, FailureMidAnswerCutsTheMessage) {
  Start();
  // Fails at row 30000, long after the first bytes went out.
  const std::string target = "/v1/t/many/id,1%2F(30000-id)%20AS%20x";
  auto r = s_->client().Get(target);
  EXPECT_EQ(r.status, 0) << "a complete answer came: " << r.body.substr(0, 100);
  EXPECT_FALSE(r.error.empty());

  Ran curl = Shell("curl -sS -o /dev/null -H 'Cookie: " + cookie_ + "' '" + Url(target) + "' 2>&1");
  EXPECT_NE(curl.status, 0) << curl.out;

  const std::string dir = s_->server().folder();
  testsupport::WriteFile(dir + "/client.py", kPythonClient);
  for (const std::string version : {"1.1", "1.0"}) {
    Ran py = Shell("python3 " + dir + "/client.py " + std::to_string(s_->server().port()) + " '" +
                   cookie_ + "' '" + target + "' " + version + " " + dir + "/out");
    EXPECT_EQ(py.out.substr(py.out.size() - 11), "incomplete\n") << version << ": " << py.out;
  }

  // Logged like any failed read, and the service serves on.
  EXPECT_TRUE(s_->server().WaitForOutput("select id,1/(30000-id) AS x from many "));
  EXPECT_NE(s_->server().Stderr().find(R"("message":"ERROR:  division by zero")"),
            std::string::npos);
  auto after = s_->client().Get("/v1/t/v/id");
  EXPECT_EQ(after.body, R"([{"id":"1"},{"id":"2"},{"id":"3"}])");
}

TEST_F(StreamedReads, ADepartedClientsStatementIsCancelled) {
  Start();
  const int port = s_->server().port();
  const std::string head = " HTTP/1.1\r\nHost: x\r\nCookie: " + cookie_ + "\r\n";

  // A read waiting for its first row.
  int fd = SendOnly(port, "GET /v1/t/v/pg_sleep(60)" + head + "\r\n");
  ASSERT_TRUE(AwaitBackends("%pg_sleep(60)%", 1));
  ::close(fd);
  EXPECT_TRUE(AwaitBackends("%pg_sleep(60)%", 0)) << "the read still runs";

  // A write waiting for a lock.
  std::unique_ptr<PGconn, decltype(&PQfinish)> holder(PQconnectdb(s_->db().params().c_str()),
                                                      &PQfinish);
  PQclear(PQexec(holder.get(), "BEGIN"));
  PQclear(PQexec(holder.get(), "LOCK TABLE w IN ACCESS EXCLUSIVE MODE"));
  const std::string body = R"({"label":"x"})";
  fd = SendOnly(port, "PUT /v1/t/w" + head +
                          "Content-Type: application/json\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_TRUE(AwaitBackends("INSERT INTO w%", 1));
  ::close(fd);
  EXPECT_TRUE(AwaitBackends("INSERT INTO w%", 0)) << "the write still waits";
  PQclear(PQexec(holder.get(), "ROLLBACK"));
  EXPECT_EQ(s_->db().Scalar("SELECT count(*) FROM w"), "0");

  // A streamed read cut off mid-answer.
  fd = SendOnly(port, "GET /v1/t/many/id,label,pg_sleep(0.0001)" + head + "\r\n");
  ASSERT_TRUE(AwaitBackends("%pg_sleep(0.0001)%", 1));
  ::close(fd);
  EXPECT_TRUE(AwaitBackends("%pg_sleep(0.0001)%", 0));

  EXPECT_EQ(s_->client().Get("/v1/t/v/id/id=2").body, R"([{"id":"2"}])");
}

TEST_F(StreamedReads, AClientThatReadsNothingSlowsItsQueryAndIsDroppedAfterTheSendTimeout) {
  ServiceOptions o;
  o.app_conf_extra = "SendTimeout = 1s\n";
  Start(o);
  // 400 MB of answer, far more than the socket buffers and the queue hold.
  int fd = SendOnly(s_->server().port(),
                    "GET /v1/t/many/id,repeat('y',10000)%20AS%20z HTTP/1.1\r\nHost: x\r\nCookie: " +
                        cookie_ + "\r\n\r\n");
  // The server waits for the service, which waits for the client (on
  // sending its rows, or, a read fetched in batches, for the next FETCH) ...
  EXPECT_TRUE(AwaitBackends("%repeat(''y'',10000)%", 1,
                            " AND wait_event IN ('ClientWrite', 'ClientRead')"));
  // ... until the client has taken nothing for the timeout.
  EXPECT_TRUE(AwaitBackends("%repeat(''y'',10000)%", 0));
  ::close(fd);
  EXPECT_EQ(s_->client().Get("/v1/t/v/id/id=2").body, R"([{"id":"2"}])");
}

// Reads what the socket holds now, up to want bytes more (0: until the
// server closes). False when the connection failed.
bool ReadUpTo(int fd, std::string& got, size_t want) {
  char buf[65536];
  size_t goal = got.size() + want;
  while (want == 0 || got.size() < goal) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return want == 0;
    if (n < 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// The body of a chunked HTTP/1.1 answer, or "" when the framing is broken
// or the last chunk is missing.
std::string Dechunk(const std::string& answer) {
  size_t at = answer.find("\r\n\r\n");
  if (at == std::string::npos) return "";
  at += 4;
  std::string body;
  while (true) {
    size_t line = answer.find("\r\n", at);
    if (line == std::string::npos) return "";
    size_t size = std::stoul(answer.substr(at, line - at), nullptr, 16);
    at = line + 2;
    if (size == 0) return answer.compare(at, 2, "\r\n") == 0 ? body : "";
    if (answer.size() < at + size + 2) return "";
    body.append(answer, at, size);
    at += size + 2;
  }
}

// A client that stops reading, more than once, and reads on: the socket goes
// from the worker to the I/O thread and back each time, and the body is the
// buffered answer's, byte for byte, in one well-framed message.
TEST_F(StreamedReads, AClientThatStallsAndReadsOnGetsTheWholeAnswer) {
  Start();
  // About 16 MB: more than the socket buffers and the queue hold.
  const std::string target = "/v1/t/many/id,repeat('y',4000)%20AS%20z/id%3C=4000";
  int fd = SendOnly(s_->server().port(), "GET " + target +
                                             " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                             "Cookie: " +
                                             cookie_ + "\r\n\r\n");
  std::string got;
  for (int stall = 0; stall < 3; ++stall) {
    // The server waits for the service, which waits for the client (on
    // sending its rows, or, a read fetched in batches, for the next FETCH) ...
    ASSERT_TRUE(AwaitBackends("%repeat(''y'',4000)%", 1,
                              " AND wait_event IN ('ClientWrite', 'ClientRead')"))
        << "stall " << stall;
    // ... which then takes more than the queue held.
    ASSERT_TRUE(ReadUpTo(fd, got, 3 << 20)) << "stall " << stall;
  }
  ASSERT_TRUE(ReadUpTo(fd, got, 0));
  ::close(fd);
  ASSERT_EQ(got.compare(0, 15, "HTTP/1.1 200 OK"), 0) << got.substr(0, 100);
  const std::string body = Dechunk(got);
  EXPECT_EQ(body.size(), Buffered("many", {"id", "repeat('y',4000) AS z"}, "id<=4000", "").size());
  EXPECT_TRUE(body == Buffered("many", {"id", "repeat('y',4000) AS z"}, "id<=4000", ""));
}

}  // namespace
