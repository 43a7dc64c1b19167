// Answers that need no worker: with the only worker held by a handler that
// waits, static files, the filter's 401, 404 and 405 are still answered,
// and the held request is answered once it is let go. The server runs in a
// child process with one worker.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/wait.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "web/server.h"

namespace {

namespace fs = std::filesystem;

int entered_fd = -1;  // the handler writes one byte here when it starts
int release_fd = -1;  // and returns once it can read one byte here

class HoldController : public web::Controller {
 public:
  void Hold() {
    char c = 'x';
    (void)!::write(entered_fd, &c, 1);
    (void)!::read(release_fd, &c, 1);
    Ctx().WriteText(200, "text/plain", "released");
  }
};

void Guard(web::Context& ctx) { ctx.Abort(401); }

class HeldWorker {
 public:
  HeldWorker() {
    std::string tmpl = (fs::temp_directory_path() / "web-io-XXXXXX").string();
    folder_ = ::mkdtemp(tmpl.data());
    fs::create_directories(folder_ / "static");
    std::ofstream(folder_ / "static" / "x.txt") << "static text";
    int entered[2], release[2];
    if (::pipe(entered) != 0 || ::pipe(release) != 0) std::abort();
    port_ = testsupport::FreePort();
    pid_ = ::fork();
    if (pid_ == 0) {
      // A test that dies must not leave its server holding ctest's output.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      entered_fd = entered[1];
      release_fd = release[0];
      web::DispatchSetup setup;
      setup.config.http_addr = "127.0.0.1";
      setup.config.http_port = port_;
      setup.config.run_mode = "prod";
      setup.config.auto_render = false;
      setup.statics.push_back({{"static"}, (folder_ / "static").string()});
      web::Namespace ns("/v1");
      ns.Add(web::Namespace("/x").Include({web::Route<HoldController>(
                 "HoldController", "Hold", "/hold", "GET", &HoldController::Hold)}))
          .Add(web::Namespace("/t").Before(Guard));
      setup.router.Add(ns);
      web::ServerLimits limits;
      limits.io_threads = 1;
      limits.worker_threads = 1;
      _exit(web::Serve(setup, limits));
    }
    ::close(entered[1]);
    ::close(release[0]);
    entered_ = entered[0];
    release_ = release[1];
  }
  ~HeldWorker() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(entered_);
    ::close(release_);
    fs::remove_all(folder_);
  }
  int port() const { return port_; }
  // Waits until the server accepts connections.
  bool WaitListening() const {
    return testsupport::WaitUntil([&] { return testsupport::PortAccepts(port_); });
  }
  // Waits until the handler has started; false after 10 s.
  bool WaitEntered() {
    pollfd p{entered_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    char c;
    return ::read(entered_, &c, 1) == 1;
  }
  void Release() {
    char c = 'x';
    (void)!::write(release_, &c, 1);
  }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
  int port_ = 0;
  int entered_ = -1;
  int release_ = -1;
};

TEST(WebIoThreadTest, AnswersWithoutAWorkerWhileTheOnlyOneIsHeld) {
  HeldWorker server;
  ASSERT_TRUE(server.WaitListening());
  testsupport::HttpClient held(server.port(), 20);
  std::string held_answer;
  std::thread t([&] { held_answer = held.Get("/v1/x/hold").body; });
  if (!server.WaitEntered()) {
    server.Release();
    t.join();
    FAIL() << "the held handler never started: " << held_answer;
  }

  testsupport::HttpClient c(server.port(), 5);
  const struct {
    const char* method;
    const char* target;
    int status;
  } cases[] = {
      {"GET", "/static/x.txt", 200}, {"HEAD", "/static/x.txt", 200}, {"GET", "/v1/t/rows", 401},
      {"GET", "/nowhere", 404},      {"POST", "/v1/x/hold", 404},    {"FOO", "/v1/x/hold", 405},
      {"GET", "/v1/%zz", 400},
  };
  for (const auto& k : cases) {
    auto r = c.Request(k.method, k.target);
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.target << " " << r.error;
  }
  EXPECT_EQ(c.Get("/static/x.txt").body, "static text");

  server.Release();
  t.join();
  EXPECT_EQ(held_answer, "released");
}

}  // namespace
