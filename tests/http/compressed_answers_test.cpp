// Compressed answers against the real binary: the coding chosen from
// Accept-Encoding, bodies decoded by real clients (curl, Python requests)
// byte for byte as the uncompressed answer, and the answers never coded.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/service.h"

namespace {

using testsupport::HttpResponse;
using testsupport::Service;
using testsupport::ServiceOptions;

struct Ran {
  int status = -1;
  std::string out;
};

Ran Shell(const std::string& command) {
  Ran r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
  return r;
}

// A path for a scratch file of this test process.
std::string TempPath(const std::string& name) {
  static int n = 0;
  return (std::filesystem::temp_directory_path() /
          ("korvo-compressed-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + "-" +
           name))
      .string();
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class Compressed : public ::testing::Test {
 protected:
  explicit Compressed(ServiceOptions o = {}) : s_(std::move(o)) {}
  void SetUp() override {
    // About 200 bytes of JSON per row: 3 rows a whole answer under 1 KiB,
    // 30 a whole one over it, 3000 a streamed one.
    s_.db().Exec(
        "CREATE TABLE t (id serial primary key, label text);"
        "INSERT INTO t(label) SELECT repeat(md5(g::text), 5) FROM generate_series(1, 3000) g");
    s_.LoggedIn();
  }
  std::string Cookie() {
    std::string c;
    for (const auto& [k, v] : s_.client().cookies()) c += (c.empty() ? "" : "; ") + k + "=" + v;
    return c;
  }
  std::string Url(const std::string& target) {
    return "http://127.0.0.1:" + std::to_string(s_.server().port()) + target;
  }
  HttpResponse Get(const std::string& target, const std::string& accept_encoding) {
    std::map<std::string, std::string> h;
    if (!accept_encoding.empty()) h["Accept-Encoding"] = accept_encoding;
    return s_.client().Request("GET", target, "", h);
  }
  Service s_;
};

const char* const kTargets[] = {"/v1/t/t/id,label/true/id?limit=30", "/v1/t/t/id,label/true/id"};

TEST_F(Compressed, AcceptEncodingChoosesTheCoding) {
  struct Case {
    std::string accept;
    std::string coding;  // "" for none
  };
  const Case cases[] = {
      {"", ""},
      {"gzip", "gzip"},
      {"GZIP", "gzip"},
      {"x-gzip", "gzip"},
      {"zstd", "zstd"},
      {"gzip, zstd", "zstd"},
      {"gzip, deflate, br, zstd", "zstd"},
      {"zstd;q=0.5, gzip", "gzip"},
      {"gzip;q=0.4, zstd;q=0.6", "zstd"},
      {"zstd;q=0", ""},
      {"zstd;q=0, gzip", "gzip"},
      {"*", "zstd"},
      {"gzip;q=0, *;q=0.1", "zstd"},
      {"br, deflate", ""},
      {"identity", ""},
  };
  for (const char* target : kTargets) {
    for (const auto& c : cases) {
      auto r = Get(target, c.accept);
      EXPECT_EQ(r.status, 200) << target << " " << c.accept;
      EXPECT_EQ(r.Header("Content-Encoding"), c.coding) << target << " " << c.accept;
      EXPECT_EQ(r.Header("Vary"), c.coding.empty() ? "" : "Accept-Encoding")
          << target << " " << c.accept;
    }
  }
  // Under the threshold: never.
  auto r = Get("/v1/t/t/id,label/true/id?limit=3", "gzip, zstd");
  EXPECT_EQ(r.Header("Content-Encoding"), "");
  EXPECT_EQ(r.Header("Vary"), "");
  EXPECT_LT(r.body.size(), 1024u);
}

TEST_F(Compressed, RealClientsDecodeTheVeryBody) {
  for (const char* target : kTargets) {
    std::string plain = Get(target, "").body;
    ASSERT_GT(plain.size(), 1024u);
    for (std::string coding : {"gzip", "zstd", "gzip --http1.0", "zstd --http1.0"}) {
      // HTTP/1.0: the body ends when the connection closes, not chunked.
      std::string out = TempPath("answer");
      std::string flags =
          coding.find(' ') == std::string::npos ? "" : coding.substr(coding.find(' '));
      coding = coding.substr(0, coding.find(' '));
      Ran r = Shell("curl -s --compressed" + flags + " -H 'Accept-Encoding: " + coding +
                    "' -H 'Cookie: " + Cookie() + "' -o " + out +
                    " -w '%{http_code} %{size_download}' '" + Url(target) + "'");
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out.substr(0, 4), "200 ") << r.out;
      // What went over the wire is the coded body, far smaller.
      EXPECT_LT(std::stoul(r.out.substr(4)), plain.size() / 2) << target << " " << coding;
      EXPECT_EQ(ReadAll(out), plain) << target << " " << coding;
      std::remove(out.c_str());
    }
    // Python requests (urllib3) asks for gzip itself and decodes it.
    Ran py = Shell(
        "/usr/bin/python3 -c 'import requests,sys,hashlib; "
        "r = requests.get(sys.argv[1], headers={\"Cookie\": sys.argv[2]}); "
        "print(r.headers.get(\"Content-Encoding\"), hashlib.sha256(r.content).hexdigest())' '" +
        Url(target) + "' '" + Cookie() + "'");
    ASSERT_EQ(py.status, 0) << py.out;
    std::string file = TempPath("plain");
    {
      std::ofstream f(file, std::ios::binary);
      f << plain;
    }
    Ran sum = Shell("sha256sum " + file + " | cut -d' ' -f1");
    std::remove(file.c_str());
    EXPECT_EQ(py.out, "gzip " + sum.out) << target;
  }
}

TEST_F(Compressed, OtherFormsAreCodedToo) {
  auto csv = s_.client().Request("GET", kTargets[1], "",
                                 {{"Accept", "text/csv"}, {"Accept-Encoding", "gzip"}});
  EXPECT_EQ(csv.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(csv.Header("Content-Type"), "text/csv; charset=utf-8");
}

ServiceOptions Tuned(const std::string& lines) {
  ServiceOptions o;
  o.app_conf_extra = lines;
  return o;
}

class CompressedOff : public Compressed {
 protected:
  CompressedOff() : Compressed(Tuned("Compress = false\n")) {}
};

TEST_F(CompressedOff, NothingIsCoded) {
  for (const char* target : kTargets) {
    auto r = Get(target, "gzip, zstd");
    EXPECT_EQ(r.Header("Content-Encoding"), "") << target;
    EXPECT_EQ(r.Header("Vary"), "") << target;
  }
}

class CompressedLowThreshold : public Compressed {
 protected:
  CompressedLowThreshold() : Compressed(Tuned("CompressMinSize = 100\n")) {}
};

TEST_F(CompressedLowThreshold, TheSettingMovesTheThreshold) {
  auto r = Get("/v1/t/t/id,label/true/id?limit=3", "gzip");
  EXPECT_EQ(r.Header("Content-Encoding"), "gzip");
  r = Get("/v1/t/t/id/id=1", "gzip");  // [{"id":"1"}]
  EXPECT_EQ(r.Header("Content-Encoding"), "");
}

TEST(CompressedStatic, FilesAndRangesGoOutAsTheyAre) {
  testsupport::ServerOptions o;
  o.files["static/big.json"] = std::string(20000, '{');
  o.files["static/pic.png"] = std::string(20000, 'x');
  testsupport::ServerProcess server(o);
  ASSERT_TRUE(server.started());
  testsupport::HttpClient c(server.port());
  for (const char* path : {"/static/big.json", "/static/pic.png"}) {
    auto r = c.Request("GET", path, "", {{"Accept-Encoding", "gzip, zstd"}});
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.Header("Content-Encoding"), "") << path;
    EXPECT_EQ(r.body.size(), 20000u) << path;
    r = c.Request("GET", path, "", {{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-1999"}});
    EXPECT_EQ(r.status, 206) << path;
    EXPECT_EQ(r.Header("Content-Encoding"), "") << path;
    EXPECT_EQ(r.body.size(), 2000u) << path;
  }
}

TEST(CompressedSettings, BadValuesStopTheStart) {
  for (const char* line : {"CompressMinSize = 65537", "CompressMinSize = -1",
                           "CompressMinSize = 1k", "Compress = maybe"}) {
    testsupport::ServerOptions o;
    o.app_conf = std::string("HTTPPort = {port}\n") + line + "\n";
    o.wait_for_port = false;
    testsupport::ServerProcess server(o);
    auto status = server.WaitForExit(30);
    ASSERT_TRUE(status.has_value()) << line;
    EXPECT_NE(*status, 0) << line;
    EXPECT_NE(server.Stderr().find(std::string(line).substr(0, std::string(line).find(' '))),
              std::string::npos)
        << server.Stderr();
  }
}

}  // namespace
