#include "web/dispatch/app_config.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace web {
namespace {

namespace fs = std::filesystem;

class WebAppConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it picked over the six X's, so it needs a writable string, and tmpl
    // holds the real path only after the call.
    std::string tmpl = (fs::temp_directory_path() / "web-conf-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    work_ = root_ / "work";
    bin_ = root_ / "bin";
    fs::create_directories(work_);
    fs::create_directories(bin_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Opening the stream truncates, so a second Write of the same name replaces the text, which the
  // tests with tables of cases count on. The temporary stream closes at the end of its statement,
  // before a Load can read the file.
  void Write(const fs::path& folder, const std::string& name, const std::string& text) {
    fs::create_directories(folder / "conf");
    std::ofstream(folder / "conf" / name) << text;
  }
  AppConfigResult Load(std::optional<std::string> mode = std::nullopt) {
    return LoadAppConfig({work_.string(), bin_.string()}, mode);
  }

  fs::path root_, work_, bin_;
};

TEST_F(WebAppConfigTest, DefaultsWithoutAFile) {
  auto r = Load();
  ASSERT_FALSE(r.error) << r.error.text();
  const AppConfig& c = r.value;
  EXPECT_EQ(c.run_mode, "prod");
  EXPECT_EQ(c.http_addr, "");
  EXPECT_EQ(c.http_port, 8080);
  EXPECT_FALSE(c.session_on);
  EXPECT_FALSE(c.copy_request_body);
  EXPECT_EQ(c.max_memory, 67108864);
  EXPECT_TRUE(c.auto_render);
  EXPECT_EQ(c.session_store, "memory");
  EXPECT_EQ(c.session_store_params, "");
  EXPECT_EQ(c.session_cache_ms, 50);
  EXPECT_EQ(c.session_store_timeout_ms, 2000);
  EXPECT_EQ(c.shutdown_timeout_s, 30);
  EXPECT_EQ(c.admin_port, 0);
  EXPECT_EQ(c.admin_addr, "127.0.0.1");
  EXPECT_EQ(c.conf_path, "");
}

TEST_F(WebAppConfigTest, ScaleOutKeys) {
  Write(work_, "app.conf",
        "sessionstore = Postgres\nSessionStoreParams = host=db port=6432 dbname=app\n"
        "ShutdownTimeout = 5\nAdminAddr = ::1\nAdminPort = 9090\nSessionCache = 0\n"
        "SessionStoreTimeout = 500ms\n");
  auto r = Load();
  ASSERT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.value.session_store, "postgres");
  EXPECT_EQ(r.value.session_store_params, "host=db port=6432 dbname=app");
  EXPECT_EQ(r.value.session_cache_ms, 0);
  EXPECT_EQ(r.value.session_store_timeout_ms, 500);
  EXPECT_EQ(r.value.shutdown_timeout_s, 5);
  EXPECT_EQ(r.value.admin_addr, "::1");
  EXPECT_EQ(r.value.admin_port, 9090);
}

TEST_F(WebAppConfigTest, ReadsKeysWithoutRegardToCase) {
  Write(work_, "app.conf",
        "appname = korvo-ws\nhttpport = 9090\nHTTPADDR = 127.0.0.1\nRunMode = dev\n"
        "sessionon = true\nCopyRequestBody = TRUE\nautorender = false\nMaxMemory = 1024\n"
        "SomethingElse = whatever\n");
  auto r = Load();
  ASSERT_FALSE(r.error) << r.error.text();
  const AppConfig& c = r.value;
  EXPECT_EQ(c.run_mode, "dev");
  EXPECT_EQ(c.http_addr, "127.0.0.1");
  EXPECT_EQ(c.http_port, 9090);
  EXPECT_TRUE(c.session_on);
  EXPECT_TRUE(c.copy_request_body);
  EXPECT_FALSE(c.auto_render);
  EXPECT_EQ(c.max_memory, 1024);
  EXPECT_EQ(c.conf_path, (work_ / "conf" / "app.conf").string());
}

TEST_F(WebAppConfigTest, RunModeSectionWins) {
  Write(work_, "app.conf",
        "RunMode = test\nHTTPPort = 1000\nSessionOn = false\n"
        "[dev]\nHTTPPort = 2000\n[test]\nhttpport = 3000\nSessionOn = true\n");
  auto r = Load();
  ASSERT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.value.run_mode, "test");
  // RunMode = test picks [test], whose 3000 beats the 1000 above the sections; the 2000 of [dev]
  // plays no part.
  EXPECT_EQ(r.value.http_port, 3000);
  EXPECT_TRUE(r.value.session_on);
}

TEST_F(WebAppConfigTest, WorkingFolderBeforeProgramFolder) {
  Write(bin_, "app.conf", "HTTPPort = 2222\n");
  auto r = Load();
  EXPECT_EQ(r.value.http_port, 2222);
  // The file in bin stays in place, so 1111 shows that the working folder's file wins and is not
  // just the only one found.
  Write(work_, "app.conf", "HTTPPort = 1111\n");
  r = Load();
  EXPECT_EQ(r.value.http_port, 1111);
}

TEST_F(WebAppConfigTest, RunModeVariableSelectsItsFileAndOverridesRunMode) {
  Write(work_, "app.conf", "HTTPPort = 1111\nRunMode = dev\n");
  Write(work_, "stage.app.conf", "HTTPPort = 4444\nRunMode = dev\n[stage]\nSessionOn = true\n");
  auto r = Load("stage");
  ASSERT_FALSE(r.error) << r.error.text();
  // The mode passed in beats the RunMode line in the file, and it also picks the [stage] section
  // that turns sessions on.
  EXPECT_EQ(r.value.run_mode, "stage");
  EXPECT_EQ(r.value.http_port, 4444);
  EXPECT_TRUE(r.value.session_on);
}

TEST_F(WebAppConfigTest, RunModeVariableWithoutItsFileKeepsEveryDefault) {
  Write(work_, "app.conf", "HTTPPort = 1111\nRunMode = dev\n");
  auto r = Load("dev");
  ASSERT_FALSE(r.error) << r.error.text();
  // app.conf is no fallback for a missing dev.app.conf: neither its port nor its RunMode shows in
  // the result, and not even the mode passed in does.
  EXPECT_EQ(r.value.run_mode, "prod");
  EXPECT_EQ(r.value.http_port, 8080);
  EXPECT_EQ(r.value.conf_path, "");
}

TEST_F(WebAppConfigTest, BrokenFileIsAnErrorNamingIt) {
  const char* broken[] = {
      "[unclosed\nHTTPPort = 1\n",
      "HTTPPort = eighty\n",
      "HTTPPort = 70000\n",
      "SessionOn = maybe\n",
      "MaxMemory = -5\n",
      "StatementTimeout = -1s\n",
      "StatementTimeout = 30 seconds\n",
      "StatementTimeout = 25h\n",
      "StatementTimeout = s\n",
      "SessionStore = redis\n",
      "ShutdownTimeout = -1\n",
      "ShutdownTimeout = soon\n",
      "AdminPort = 70000\n",
      "SessionCache = 2s\n",
      "SessionStoreTimeout = 0\n",
      "SessionStoreTimeout = 2min\n",
      "SessionStoreTimeout = soon\n",
  };
  for (const char* text : broken) {
    Write(work_, "app.conf", text);
    auto r = Load();
    EXPECT_TRUE(r.error) << text;
    EXPECT_NE(r.error.text().find((work_ / "conf" / "app.conf").string()), std::string::npos)
        << r.error.text();
  }
}

TEST_F(WebAppConfigTest, StatementTimeoutTakesPostgresUnits) {
  EXPECT_EQ(Load().value.statement_timeout_ms, 0);
  const std::pair<const char*, int64_t> cases[] = {
      {"0", 0},         {"250", 250},    {"250ms", 250},    {"30s", 30000}, {"30 s", 30000},
      {"2min", 120000}, {"1h", 3600000}, {"24h", 86400000}, {"30S", 30000},
  };
  for (const auto& [text, ms] : cases) {
    Write(work_, "app.conf", std::string("statementtimeout = ") + text + "\n");
    auto r = Load();
    ASSERT_FALSE(r.error) << r.error.text() << text;
    EXPECT_EQ(r.value.statement_timeout_ms, ms) << text;
  }
}

TEST_F(WebAppConfigTest, FolderOfTheProgram) {
  auto folders = AppConfigFolders("/opt/korvo/bin/korvo-ws");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], fs::current_path().string());
  EXPECT_EQ(folders[1], "/opt/korvo/bin");
  // A bare name resolves against the working folder: searched once.
  EXPECT_EQ(AppConfigFolders("korvo-ws").size(), 1u);
}

}  // namespace
}  // namespace web

namespace web {
namespace {

// A key close to a known one is a likely typo; anything else unknown is
// ignored without a word.
TEST_F(WebAppConfigTest, WarnsOfKeysCloseToKnownOnes) {
  Write(work_, "app.conf",
        "appname = x\nHTTPPrt = 9000\nsessionon = true\nSesionOn = true\nCustomThing = 1\n"
        "[dev]\nRunMdoe = prod\n");
  auto r = Load();
  ASSERT_FALSE(r.error) << r.error.text();
  const std::vector<std::string>& w = r.value.warnings;
  ASSERT_EQ(w.size(), 3u);
  auto has = [&w](const std::string& text) {
    for (const std::string& line : w) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("unknown key \"httpprt\" is ignored; did you mean HTTPPort?"));
  EXPECT_TRUE(has("unknown key \"sesionon\" is ignored; did you mean SessionOn?"));
  EXPECT_TRUE(has("unknown key \"runmdoe\" in [dev] is ignored; did you mean RunMode?"));
  EXPECT_TRUE(has((work_ / "conf" / "app.conf").string() + ": "));
  EXPECT_EQ(r.value.http_port, 8080);
  EXPECT_TRUE(r.value.session_on);
}

}  // namespace
}  // namespace web
