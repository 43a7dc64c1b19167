// The korvo command-line tool, run as a child process against a real
// database: its outputs and exit statuses.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/pg_database.h"

// Starts the korvo binary as a child process and checks its exit status, its two output streams
// and what it leaves in the database or on disk. Each test has a fixture with its own temporary
// folder, its own PgDatabase and environment overrides that point the tool at that database. Run
// turns these into an argument and environment list, forks, collects the output through files in
// the folder and hands back a Result. The environment is built anew at each run, so overrides must
// be set before the call.
extern char** environ;

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace fs = std::filesystem;

// A status of -1 means the child did not exit by itself, for example because a signal killed it,
// so it matches neither 0 nor 1.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

class CliTest : public ::testing::Test {
 protected:
  CliTest() {
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and pattern holds the
    // real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "korvo-cli-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    env_["driverdb"] = "postgres";
    env_["paramsdb"] = pg_.params();
  }
  ~CliTest() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs korvo with args in the test's folder. env_ entries replace the
  // inherited variables of those names; a nullopt entry removes one.
  Result Run(const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (env_.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
    }
    for (const auto& [name, value] : env_) {
      if (value) env.push_back(name + "=" + *value);
    }
    std::vector<std::string> argv = {KORVO_CLI_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_argv, c_env;
    for (std::string& a : argv) c_argv.push_back(a.data());
    for (std::string& e : env) c_env.push_back(e.data());
    c_argv.push_back(nullptr);
    c_env.push_back(nullptr);
    const std::string out = Path(".stdout"), err = Path(".stderr");
    const std::string cwd = dir_.string();

    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
        _exit(127);
      }
      ::execve(c_argv[0], c_argv.data(), c_env.data());
      _exit(127);
    }
    Result r;
    int wstatus = 0;
    EXPECT_EQ(::waitpid(pid, &wstatus, 0), pid);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  testsupport::PgDatabase pg_;
  fs::path dir_;
  std::map<std::string, std::optional<std::string>> env_;
};

TEST_F(CliTest, HelpNamesEveryCommand) {
  for (const char* flag : {"--help", "help", "-h"}) {
    SCOPED_TRACE(flag);
    Result r = Run({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* usage :
         {"korvo tables", "korvo sequences", "korvo describe TABLE", "korvo schema",
          "korvo save-schema FILE", "korvo import-schema FILE", "korvo clear-schema FILE",
          "korvo generate TEMPLATE OUTPUT", "korvo generate-tables TEMPLATE FOLDER EXTENSION",
          "driverdb", "paramsdb", "Exit status"}) {
      EXPECT_NE(r.out.find(usage), std::string::npos) << usage;
    }
  }
}

TEST_F(CliTest, UsageErrorsExitWithOne) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"nosuch"},
                                             {"describe"},
                                             {"tables", "extra"},
                                             {"save-schema"},
                                             {"generate", "only-one"}}) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    Result r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("korvo: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
  }
}

TEST_F(CliTest, EmptyDatabase) {
  for (const char* command : {"tables", "sequences"}) {
    Result r = Run({command});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << command;
  }
  Result r = Run({"schema"});
  EXPECT_EQ(r.status, 0) << r.err;
  // With no tables the schema is JSON null without a newline, not an empty list.
  EXPECT_EQ(r.out, "null");
}

TEST_F(CliTest, ListsAndDescribes) {
  pg_.Exec(
      "CREATE TABLE b_items (id serial primary key, label varchar(20));"
      "COMMENT ON COLUMN b_items.label IS 'a <label>';"
      "CREATE VIEW a_view AS SELECT label FROM b_items;"
      "CREATE SEQUENCE sq_b_items;");
  Result r = Run({"tables"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a_view\nb_items\n");

  r = Run({"sequences"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "b_items_id_seq\nsq_b_items\n");

  r = Run({"describe", "b_items"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n \"name\": \"b_items\",\n \"columns\": {\n  \"id\": \"integer\",\n"
            "  \"label\": \"varchar(20)|a \\u003clabel\\u003e\"\n }\n}\n");

  r = Run({"describe", "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("korvo: describe: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("missing"), std::string::npos) << r.err;
}

TEST_F(CliTest, SchemaPrintsWhatSaveSchemaWrites) {
  pg_.Exec(
      "CREATE TABLE t (id serial primary key, note text);"
      "COMMENT ON COLUMN t.note IS 'x & y'; CREATE TABLE u ();");
  Result save = Run({"save-schema", "saved.json"});
  EXPECT_EQ(save.status, 0) << save.err;
  EXPECT_EQ(save.out, "");
  Result print = Run({"schema"});
  EXPECT_EQ(print.status, 0) << print.err;
  EXPECT_EQ(print.out, ReadFile(Path("saved.json")));
  EXPECT_EQ(print.out.substr(0, 4), "[\n {");

  Result missing = Run({"save-schema", "no/such/folder.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("korvo: save-schema: "), std::string::npos) << missing.err;
}

// The tables command lists a name with a capital, but schema fails on it and prints no partial
// result.
TEST_F(CliTest, UpperCaseTableFailsSchema) {
  pg_.Exec("CREATE TABLE \"Upper\" (x int)");
  Result r = Run({"schema"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  r = Run({"tables"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Upper\n");
}

TEST_F(CliTest, ImportAndClearSchema) {
  WriteFile(Path("good.json"),
            "[{\"name\": \"one\", \"columns\": {\"id\": \"integer\", \"x\": \"text|c\"}},"
            " {\"name\": \"two\"}]");
  Result r = Run({"import-schema", "good.json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pg_.Column("SELECT table_name FROM information_schema.tables "
                       "WHERE table_schema = 'public' ORDER BY 1"),
            (std::vector<std::string>{"one", "two"}));

  // A second import fails for both tables, each tried and named once.
  r = Run({"import-schema", "good.json"});
  EXPECT_EQ(r.status, 1);
  // Three lines: one error for each of the two tables and the closing summary.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
  EXPECT_NE(r.err.find("table \"one\": ERROR:  relation \"one\" already exists\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("table \"two\": ERROR:  relation \"two\" already exists\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("korvo: import-schema: not created: \"one\", \"two\" (2 of 2 tables)\n"),
            std::string::npos)
      << r.err;

  r = Run({"clear-schema", "good.json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pg_.Scalar("SELECT count(*) FROM information_schema.tables "
                       "WHERE table_schema = 'public'"),
            "0");

  r = Run({"clear-schema", "good.json"});
  EXPECT_EQ(r.status, 1);

  WriteFile(Path("bad.json"), "[{");
  // A file of zero bytes is accepted quietly with status 0, unlike the broken JSON in bad.json.
  WriteFile(Path("empty.json"), "");
  for (const char* command : {"import-schema", "clear-schema"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Run({command, "bad.json"}).status, 1);
    EXPECT_EQ(Run({command, "missing.json"}).status, 1);
    Result empty = Run({command, "empty.json"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.err, "");
  }
}

TEST_F(CliTest, SavedArrayColumnIsNamedWhenTheImportFails) {
  pg_.Exec(
      "CREATE TABLE tagged (id serial primary key, tags text[]);"
      "COMMENT ON COLUMN tagged.tags IS 'labels';"
      "CREATE TABLE plain (id serial primary key, label text)");
  ASSERT_EQ(Run({"save-schema", "saved.json"}).status, 0);
  // The description stays the kind the server reports.
  EXPECT_NE(ReadFile(Path("saved.json")).find("\"tags\": \"ARRAY|labels\""), std::string::npos);
  pg_.Exec("DROP TABLE tagged; DROP TABLE plain");
  Result r = Run({"import-schema", "saved.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  EXPECT_NE(r.err.find("table \"tagged\": ERROR:  syntax error at or near \"ARRAY\"\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("korvo: import-schema: not created: \"tagged\" (1 of 2 tables)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(pg_.Column("SELECT table_name FROM information_schema.tables "
                       "WHERE table_schema = 'public'"),
            std::vector<std::string>{"plain"});
}

TEST_F(CliTest, GenerateFailureExitsWithOne) {
  pg_.Exec("CREATE TABLE t (x int)");
  EXPECT_EQ(Run({"generate", "missing.tpl", "out.html"}).status, 1);
  EXPECT_EQ(Run({"generate-tables", "missing.tpl", ".", "html"}).status, 1);
}

TEST_F(CliTest, SettingsComeFromTheEnvironmentThenTheSettingsFile) {
  // HOME can be pointed at the test's folder but /etc cannot, so a system-wide folder would decide
  // the result.
  if (fs::exists("/etc/korvo-ws")) GTEST_SKIP() << "/etc/korvo-ws would be read first";
  fs::create_directories(Path("home/.korvo-ws"));
  WriteFile(Path("home/.korvo-ws/config.json"),
            "{\"driverdb\": \"postgres\", \"paramsdb\": \"" + pg_.params() + "\"}");
  pg_.Exec("CREATE TABLE from_file (x int)");
  env_["HOME"] = Path("home");

  // Removes the values set in the constructor and any inherited ones, so the settings file has to
  // supply the connection.
  env_["driverdb"] = std::nullopt;
  env_["paramsdb"] = std::nullopt;
  Result r = Run({"tables"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "from_file\n");

  // A variable that is set wins over the file, each on its own.
  env_["driverdb"] = "nosuchdriver";
  r = Run({"tables"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");

  env_["driverdb"] = std::nullopt;
  // Now the driver comes from the file and the parameters from the environment. Nothing is
  // expected to listen on port 1, and the timeout keeps a stuck attempt short.
  env_["paramsdb"] = "host=127.0.0.1 port=1 dbname=none connect_timeout=5";
  r = Run({"tables"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

}  // namespace
