// What the settings search reports besides the settings: why a file found
// first was skipped (with its line), and what else it passed over.
#include <string>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "tests/support/config_files.h"

namespace {

using testsupport::TempFolder;

TEST(SettingsReport, SkippedFileNamesItsLineAndLaterFilesAreListed) {
  const struct {
    const char* file;
    const char* text;
    const char* reason;  // in problem, after the path
  } cases[] = {
      {"config.json", "{\n  \"driverdb\": \"postgres\",\n}\n", ": JSON: syntax error at line 3"},
      {"config.toml", "driverdb = \"postgres\"\nparamsdb =\n", ": TOML: "},
      {"config.yaml", "driverdb: [\n", ": YAML: "},
      {"config.ini", "driverdb = postgres\nnot a pair\n", "line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempFolder tmp;
    tmp.Mkdir("a");
    tmp.Mkdir("b");
    tmp.Write(std::string("a/") + c.file, c.text);
    tmp.Mkdir("a/config.hcl");  // a folder bearing a settings name
    tmp.Write("b/config.json", R"({"driverdb": "mysql"})");
    config::ServiceSettings s = config::LoadServiceSettings({tmp.Sub("a"), tmp.Sub("b")});
    const std::string path = tmp.Sub("a") + "/" + c.file;
    EXPECT_FALSE(s.from_file);
    EXPECT_EQ(s.driverdb, config::kDefaultDriver);
    EXPECT_EQ(s.paramsdb, config::kDefaultParams);
    EXPECT_EQ(s.problem.rfind(path + ": ", 0), 0u) << s.problem;
    EXPECT_NE(s.problem.find(c.reason), std::string::npos) << s.problem;
    ASSERT_EQ(s.passed.size(), 2u);
    EXPECT_EQ(s.passed[0].path, tmp.Sub("a") + "/config.hcl");
    EXPECT_EQ(s.passed[0].why, "not a regular file");
    EXPECT_EQ(s.passed[1].path, tmp.Sub("b") + "/config.json");
    EXPECT_EQ(s.passed[1].why, "not read: " + path + " comes first");
  }
}

TEST(SettingsReport, NothingToSayWhenOneFileIsRead) {
  TempFolder tmp;
  tmp.Write("config.json", R"({"driverdb": "postgres", "paramsdb": "host=x"})");
  config::ServiceSettings s = config::LoadServiceSettings({tmp.path()});
  EXPECT_TRUE(s.from_file);
  EXPECT_EQ(s.problem, "");
  EXPECT_TRUE(s.passed.empty());
}

}  // namespace
