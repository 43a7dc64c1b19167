// korvo adduser, passwd and deluser: the password typed at a terminal (a
// pty) or piped on standard input, the rows they leave, and the sessions
// that passwd and deluser end in the postgres session store.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "password/password.h"
#include "tests/support/service.h"

extern char** environ;

namespace {

using testsupport::HttpClient;
using testsupport::PgDatabase;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

struct Outcome {
  int status = -1;
  std::string output;  // standard output and error together
};

std::vector<std::string> Environment(const std::string& params) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back("driverdb=postgres");
  env.push_back("paramsdb=" + params);
  return env;
}

[[noreturn]] void Exec(const std::string& cwd, const std::vector<std::string>& args,
                       std::vector<std::string> env) {
  std::vector<std::string> argv = {KORVO_CLI_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(s.data());
  for (auto& s : env) e.push_back(s.data());
  a.push_back(nullptr);
  e.push_back(nullptr);
  if (chdir(cwd.c_str()) == 0) execve(a[0], a.data(), e.data());
  _exit(127);
}

// Reads fd until it ends or want appears after from (then returns true);
// bounded wait.
bool ReadUntil(int fd, std::string& seen, const std::string& want, size_t from = 0) {
  while (want.empty() || seen.find(want, from) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return false;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return want.empty();  // EIO on a pty once the child is gone
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The command on a terminal, answering each prompt with its entry.
Outcome OnTerminal(const std::string& cwd, const std::string& params,
                   const std::vector<std::string>& args, const std::vector<std::string>& entries) {
  std::vector<std::string> env = Environment(params);
  int master = -1;
  std::fflush(nullptr);
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) Exec(cwd, args, env);
  Outcome r;
  size_t from = 0;
  for (const std::string& entry : entries) {
    // Each entry only once its prompt is out: the prompt flushes what was
    // typed ahead.
    if (!ReadUntil(master, r.output, ": ", from)) break;
    from = r.output.size();
    std::string line = entry + "\n";
    EXPECT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  ReadUntil(master, r.output, "");
  close(master);
  r.status = Wait(pid);
  return r;
}

// The command with input piped to standard input.
Outcome Piped(const std::string& cwd, const std::string& params,
              const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> env = Environment(params);
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(in[1]);
    close(out[0]);
    Exec(cwd, args, env);
  }
  close(in[0]);
  close(out[1]);
  EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in[1]);
  Outcome r;
  ReadUntil(out[0], r.output, "");
  close(out[0]);
  r.status = Wait(pid);
  return r;
}

std::string StoredHash(const PgDatabase& db, const std::string& login) {
  return db.Scalar("SELECT password FROM dbuser WHERE login = '" + login + "'");
}

bool Verifies(const PgDatabase& db, const std::string& login, const std::string& pw) {
  return password::Verify(pw, StoredHash(db, login)).value;
}

TEST(AccountCommands, OnATerminalWithoutEcho) {
  PgDatabase db;
  db.Exec(testsupport::kDbuserTable);
  const std::string cwd = "/tmp";
  Outcome added = OnTerminal(cwd, db.params(), {"adduser", "ann"}, {"tty-secret", "tty-secret"});
  EXPECT_EQ(added.status, 0) << added.output;
  EXPECT_EQ(added.output.find("tty-secret"), std::string::npos) << added.output;
  EXPECT_NE(added.output.find("Password again"), std::string::npos);
  EXPECT_EQ(StoredHash(db, "ann").rfind("$argon2id$v=19$m=65536,t=3,p=4$", 0), 0u);
  EXPECT_TRUE(Verifies(db, "ann", "tty-secret"));

  Outcome differ = OnTerminal(cwd, db.params(), {"passwd", "ann"}, {"one", "two"});
  EXPECT_EQ(differ.status, 1);
  EXPECT_NE(differ.output.find("differ"), std::string::npos);
  EXPECT_TRUE(Verifies(db, "ann", "tty-secret"));

  Outcome changed = OnTerminal(cwd, db.params(), {"passwd", "ann"}, {"new-one", "new-one"});
  EXPECT_EQ(changed.status, 0) << changed.output;
  EXPECT_TRUE(Verifies(db, "ann", "new-one"));
}

TEST(AccountCommands, FromStandardInputAndTheirErrors) {
  PgDatabase db;
  db.Exec(testsupport::kDbuserTable);
  const std::string cwd = "/tmp";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string says;  // in the output
  };
  const Case cases[] = {
      {{"adduser", "ann"}, "piped\r\nignored\n", 0, ""},
      {{"adduser", "ann"}, "other\n", 1, "login \"ann\" exists"},
      {{"passwd", "bob"}, "x\n", 1, "no login \"bob\""},
      {{"deluser", "bob"}, "", 1, "no login \"bob\""},
      {{"adduser", "bob"}, "\n", 1, "empty password"},
      {{"adduser", "bob"}, "", 1, "no password"},
      {{"adduser", "bob"}, std::string(5000, 'x') + "\n", 1, "longer than 4096"},
      {{"adduser"}, "", 1, "usage"},
      {{"passwd", "ann"}, "changed", 0, ""},
  };
  for (const Case& k : cases) {
    Outcome r = Piped(cwd, db.params(), k.args, k.input);
    EXPECT_EQ(r.status, k.status) << k.args[0] << ": " << r.output;
    EXPECT_NE(r.output.find(k.says), std::string::npos) << r.output;
  }
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM dbuser"), "1");
  EXPECT_TRUE(Verifies(db, "ann", "changed"));
  Outcome gone = Piped(cwd, db.params(), {"deluser", "ann"}, "");
  EXPECT_EQ(gone.status, 0) << gone.output;
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM dbuser"), "0");
}

// passwd and deluser end the user's sessions on every process sharing the
// postgres store, and leave other users' alone.
TEST(AccountCommands, PasswdAndDeluserEndSessionsInThePostgresStore) {
  PgDatabase db;
  db.Exec(testsupport::kDbuserTable);
  ServerOptions o;
  o.port = testsupport::FreePort();
  o.app_conf = testsupport::DefaultAppConf(o.port, "prod") +
               "SessionStore = postgres\nSessionStoreParams = " + testsupport::StoreParams(db) +
               "\n";
  o.paramsdb = db.params();
  ServerProcess server(o);
  ASSERT_TRUE(server.started());
  for (const char* login : {"ann", "bob"}) {
    ASSERT_EQ(Piped(server.folder(), db.params(), {"adduser", login}, "pw\n").status, 0);
  }
  auto login = [&](const std::string& name) {
    auto c = std::make_unique<HttpClient>(server.port());
    auto r = c->Post("/v1/l/login", R"({"login":")" + name + R"(","password":"pw"})");
    EXPECT_EQ(r.body, R"({"login":"ok"})");
    EXPECT_EQ(c->Get("/v1/t/dbuser").status, 200);
    return c;
  };
  auto ann = login("ann");
  auto bob = login("bob");
  Outcome changed = Piped(server.folder(), db.params(), {"passwd", "ann"}, "new\n");
  EXPECT_EQ(changed.status, 0) << changed.output;
  EXPECT_NE(changed.output.find("sessions ended: 1"), std::string::npos) << changed.output;
  EXPECT_EQ(ann->Get("/v1/t/dbuser").status, 401);
  EXPECT_EQ(bob->Get("/v1/t/dbuser").status, 200);
  Outcome gone = Piped(server.folder(), db.params(), {"deluser", "bob"}, "");
  EXPECT_EQ(gone.status, 0) << gone.output;
  EXPECT_EQ(bob->Get("/v1/t/dbuser").status, 401);
}

}  // namespace
