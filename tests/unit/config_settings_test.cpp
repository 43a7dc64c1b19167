// The settings search over real temporary folders.
#include "config/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/config_files.h"

namespace {

using testsupport::TempFolder;

// One layout of files over the folders a, b and c, which are searched in that order, with the
// settings that must come out.
struct SearchCase {
  const char* name;
  // Files to create: relative path (under folder "a", "b" or "c"), content.
  // A content of nullptr makes a folder of that name.
  std::vector<std::pair<const char*, const char*>> files;
  // False means that no file was used and the defaults were given.
  bool from_file;
  // A nullptr here skips the path check, for the cases where no file wins.
  const char* found;  // relative path of the file expected to win
  const char* driverdb;
  const char* paramsdb;
};

class SearchTest : public testing::TestWithParam<SearchCase> {};

// Builds the layout, runs the search once and compares both settings and the winning path.
TEST_P(SearchTest, FindsAndReads) {
  const SearchCase& c = GetParam();
  TempFolder tmp;
  // All three folders exist even when a case puts nothing in them, so passing over a folder here
  // means it holds no settings file, not that it is absent.
  for (const char* folder : {"a", "b", "c"}) tmp.Mkdir(folder);
  for (const auto& [path, content] : c.files) {
    // nullptr and "" differ: the first makes a folder, the second an empty file, which the
    // config.env case relies on.
    if (content == nullptr) {
      tmp.Mkdir(path);
    } else {
      tmp.Write(path, content);
    }
  }
  // The slash after b checks that a folder may be given with or without one.
  config::ServiceSettings s =
      config::LoadServiceSettings({tmp.Sub("a"), tmp.Sub("b/"), tmp.Sub("c")});
  EXPECT_EQ(s.from_file, c.from_file);
  EXPECT_EQ(s.driverdb, c.driverdb);
  EXPECT_EQ(s.paramsdb, c.paramsdb);
  if (c.found != nullptr) {
    // Both paths are normalised because joining "b/" with a file name may leave a double slash,
    // which names the same file but is a different string.
    EXPECT_EQ(std::filesystem::path(s.path).lexically_normal(),
              std::filesystem::path(tmp.Sub(c.found)).lexically_normal());
  }
}

constexpr char kDefaultParams[] = "host=127.0.0.1 port=5432 user=test dbname=test sslmode=disable";

INSTANTIATE_TEST_SUITE_P(
    Settings, SearchTest,
    testing::Values(
        SearchCase{"NoFileGivesDefaults", {}, false, nullptr, "postgres", kDefaultParams},
        SearchCase{"FirstFolderBeatsThird",
                   {{"c/config.yaml", "driverdb: yaml\nparamsdb: y\n"},
                    {"a/config.json", R"({"driverdb":"json","paramsdb":"j"})"}},
                   true,
                   "a/config.json",
                   "json",
                   "j"},
        SearchCase{"LaterFolderWhenEarlierAreEmpty",
                   {{"c/config.yaml", "driverdb: yaml\nparamsdb: y\n"}},
                   true,
                   "c/config.yaml",
                   "yaml",
                   "y"},
        SearchCase{"JsonBeatsIniInOneFolder",
                   {{"b/config.ini", "driverdb = ini\nparamsdb = i\n"},
                    {"b/config.json", R"({"driverdb":"json","paramsdb":"j"})"}},
                   true,
                   "b/config.json",
                   "json",
                   "j"},
        SearchCase{
            "ExtensionOrderTomlBeforeYaml",
            {{"a/config.yml", "driverdb: yml\n"}, {"a/config.toml", "driverdb = \"toml\"\n"}},
            true,
            "a/config.toml",
            "toml",
            ""},
        SearchCase{"ExtensionOrderPropsBeforeHclBeforeEnv",
                   {{"a/config.env", "driverdb=env\n"},
                    {"a/config.tfvars", "driverdb = \"tfvars\"\n"},
                    {"a/config.prop", "driverdb=prop\n"}},
                   true,
                   "a/config.prop",
                   "prop",
                   ""},
        SearchCase{"FolderNamedLikeTheFileIsPassedOver",
                   {{"a/config.json", nullptr},
                    {"a/config.toml", "driverdb = \"toml\"\nparamsdb = \"t\"\n"}},
                   true,
                   "a/config.toml",
                   "toml",
                   "t"},
        SearchCase{"FolderNamedLikeTheFileInEveryPlace",
                   {{"a/config.json", nullptr}, {"b/config.ini", nullptr}},
                   false,
                   nullptr,
                   "postgres",
                   kDefaultParams},
        SearchCase{"BrokenFileGivesDefaultsNotTheNextFile",
                   {{"a/config.json", R"({"driverdb": "json",)"},
                    {"a/config.toml", "driverdb = \"toml\"\n"},
                    {"b/config.json", R"({"driverdb":"b"})"}},
                   false,
                   nullptr,
                   "postgres",
                   kDefaultParams},
        SearchCase{"LaterFolderNeverFillsAMissingKey",
                   {{"a/config.json", R"({"driverdb":"only"})"},
                    {"b/config.json", R"({"driverdb":"x","paramsdb":"from b"})"}},
                   true,
                   "a/config.json",
                   "only",
                   ""},
        SearchCase{"KeysInOtherLetterCase",
                   {{"a/config.yaml", "DriverDB: pg\nPARAMSDB: host=h\n"}},
                   true,
                   "a/config.yaml",
                   "pg",
                   "host=h"},
        SearchCase{"LowerCaseSpellingWinsOverOthers",
                   {{"a/config.json", R"({"DRIVERDB":"upper","driverdb":"lower","ParamsDb":"p"})"}},
                   true,
                   "a/config.json",
                   "lower",
                   "p"},
        SearchCase{"ScalarsBecomeTextOthersAreMissing",
                   {{"a/config.json", R"({"driverdb":5432,"paramsdb":["x"],"other":1})"}},
                   true,
                   "a/config.json",
                   "5432",
                   ""},
        SearchCase{"EmptyFileOfALenientFormatHasNoKeys",
                   {{"b/config.env", ""}},
                   true,
                   "b/config.env",
                   "",
                   ""},
        SearchCase{"EveryFormatIsRead",
                   {{"c/config.properties", "driverdb=postgres\nparamsdb=host=db port=5433\n"}},
                   true,
                   "c/config.properties",
                   "postgres",
                   "host=db port=5433"}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// Each extension with a small file in its format, found alone in a folder.
struct FormatCase {
  // Picks the reader through the file name and also names the test, so an extension may appear
  // just once in a list.
  const char* ext;
  const char* content;
};

class EachFormatTest : public testing::TestWithParam<FormatCase> {};

// The content is written in a different format each time but must give the same two texts. The
// paramsdb value holds spaces, further equals signs and a "#" inside a word, so a reader that
// splits at the wrong sign or cuts at "#" fails here.
TEST_P(EachFormatTest, ReadsBothKeys) {
  TempFolder tmp;
  // The file is alone in its folder, so no other format can supply the answer.
  tmp.Write(std::string("config.") + GetParam().ext, GetParam().content);
  config::ServiceSettings s = config::LoadServiceSettings({tmp.path()});
  // Needed beside the next check: "postgres" is also the default driver, so the value alone would
  // not prove that the file was read.
  EXPECT_TRUE(s.from_file);
  EXPECT_EQ(s.driverdb, "postgres");
  EXPECT_EQ(s.paramsdb, "host=10.0.0.5 port=5432 user=app password=s#cret");
}

INSTANTIATE_TEST_SUITE_P(Settings, EachFormatTest,
                         testing::Values(FormatCase{"json", R"({"driverdb": "postgres",
  "paramsdb": "host=10.0.0.5 port=5432 user=app password=s#cret"})"},
                                         FormatCase{"toml",
                                                    "driverdb = \"postgres\"\n"
                                                    "paramsdb = 'host=10.0.0.5 port=5432 user=app "
                                                    "password=s#cret' # note\n"},
                                         FormatCase{"yaml",
                                                    "driverdb: postgres\n"
                                                    "paramsdb: \"host=10.0.0.5 port=5432 user=app "
                                                    "password=s#cret\"\n"},
                                         FormatCase{"yml",
                                                    "---\nDRIVERDB: postgres\n"
                                                    "paramsdb: host=10.0.0.5 port=5432 user=app "
                                                    "password=s#cret\n"},
                                         FormatCase{"properties",
                                                    "driverdb : postgres\n"
                                                    "paramsdb = host=10.0.0.5 port=5432 \\\n"
                                                    "    user=app password=s#cret\n"},
                                         FormatCase{"props",
                                                    "driverdb postgres\n"
                                                    "paramsdb=host=10.0.0.5 port=5432 user=app "
                                                    "password=s#cret\n"},
                                         FormatCase{"prop",
                                                    "! comment\ndriverdb=postgres\n"
                                                    "paramsdb=host\\=10.0.0.5 port=5432 user=app "
                                                    "password=s#cret\n"},
                                         FormatCase{"hcl",
                                                    "# settings\ndriverdb = \"postgres\"\n"
                                                    "paramsdb = \"host=10.0.0.5 port=5432 user=app "
                                                    "password=s#cret\" // the database\n"},
                                         FormatCase{"tfvars",
                                                    "/* settings */ driverdb = \"postgres\"\n"
                                                    "db { port = 1 }\n"
                                                    "paramsdb = \"host=10.0.0.5 port=5432 "
                                                    "user=app password=s#cret\"\n"},
                                         FormatCase{"dotenv",
                                                    "export driverdb=postgres\n"
                                                    "paramsdb=\"host=10.0.0.5 port=5432 user=app "
                                                    "password=s#cret\"\n"},
                                         FormatCase{"env",
                                                    "driverdb=postgres # the driver\r\n"
                                                    "paramsdb='host=10.0.0.5 port=5432 user=app "
                                                    "password=s#cret'\r\n"},
                                         FormatCase{"ini",
                                                    "; settings\ndriverdb = postgres\n"
                                                    "paramsdb = \"host=10.0.0.5 port=5432 user=app "
                                                    "password=s#cret\"\n[other]\ndriverdb = x\n"}),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                           return std::string(info.param.ext);
                         });

// Syntax errors, one per format, each giving the defaults.
class BrokenFormatTest : public testing::TestWithParam<FormatCase> {};

// The file is the only candidate, so the defaults can only come from its refusal.
TEST_P(BrokenFormatTest, GivesDefaults) {
  TempFolder tmp;
  tmp.Write(std::string("config.") + GetParam().ext, GetParam().content);
  config::ServiceSettings s = config::LoadServiceSettings({tmp.path()});
  // The default driver could also be a file's value, so this flag is what tells the two apart.
  EXPECT_FALSE(s.from_file);
  EXPECT_EQ(s.driverdb, config::kDefaultDriver);
  EXPECT_EQ(s.paramsdb, config::kDefaultParams);
}

INSTANTIATE_TEST_SUITE_P(Settings, BrokenFormatTest,
                         testing::Values(FormatCase{"json", "{\"driverdb\": \"x\"} trailing"},
                                         FormatCase{"toml", "driverdb = \"unclosed\n"},
                                         FormatCase{"yaml", "driverdb: [x\nparamsdb: y\n"},
                                         FormatCase{"properties", "driverdb=\\u00zz\n"},
                                         FormatCase{"hcl", "driverdb = \"x\"\nparamsdb = {\n"},
                                         FormatCase{"ini", "driverdb = x\nthis line is no pair\n"}),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                           return std::string(info.param.ext);
                         });

TEST(SettingsTest, UnreadableFileGivesDefaults) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempFolder tmp;
  std::string path = tmp.Write("config.json", R"({"driverdb":"x"})");
  // With no permission bits the file still exists and is found, but opening it fails for an
  // ordinary user.
  chmod(path.c_str(), 0);
  // A readable file next in the extension order shows that the search does not move on after the
  // failure.
  tmp.Write("config.toml", "driverdb = \"toml\"\n");
  config::ServiceSettings s = config::LoadServiceSettings({tmp.path()});
  EXPECT_FALSE(s.from_file);
  EXPECT_EQ(s.driverdb, config::kDefaultDriver);
}

// A regular file whose read fails even for root: /proc/self/mem at offset
// 0 answers EIO.
TEST(SettingsTest, FileThatFailsToReadGivesDefaults) {
  TempFolder tmp;
  std::filesystem::create_symlink("/proc/self/mem", tmp.Sub("config.yaml"));
  // A good file later in the order, which must be ignored once config.yaml was chosen and could
  // not be read.
  tmp.Write("config.ini", "driverdb = ini\n");
  config::ServiceSettings s = config::LoadServiceSettings({tmp.path()});
  EXPECT_FALSE(s.from_file);
  EXPECT_EQ(s.driverdb, config::kDefaultDriver);
  EXPECT_EQ(s.paramsdb, config::kDefaultParams);
}

// A link counts by what it points to. The dangling config.json is treated as absent, unlike a
// broken or unreadable file, so the search goes on to config.toml and follows that link out of the
// folder.
TEST(SettingsTest, SymlinkToAFileCountsAndABrokenOneDoesNot) {
  TempFolder tmp;
  std::string target = tmp.Write("elsewhere/settings.toml", "driverdb = \"linked\"\n");
  // Creating a link does not create its parent folder, so f has to exist first.
  std::filesystem::create_directories(tmp.Sub("f"));
  std::filesystem::create_symlink(tmp.Sub("missing"), tmp.Sub("f/config.json"));
  std::filesystem::create_symlink(target, tmp.Sub("f/config.toml"));
  config::ServiceSettings s = config::LoadServiceSettings({tmp.Sub("f")});
  EXPECT_TRUE(s.from_file);
  EXPECT_EQ(s.driverdb, "linked");
}

TEST(SettingsTest, ExtensionsInOrder) {
  EXPECT_EQ(config::SettingsExtensions(),
            (std::vector<std::string>{"json", "toml", "yaml", "yml", "properties", "props", "prop",
                                      "hcl", "tfvars", "dotenv", "env", "ini"}));
}

// DefaultSearchFolders reads HOME and the working folder; each case sets
// them and puts them back.
class DefaultFoldersTest : public testing::Test {
 protected:
  // HOME is copied into a string because the pointer from getenv may no longer hold the old value
  // after a later setenv.
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    saved_cwd_ = std::filesystem::current_path();
  }
  // Runs even when a test stops at a failed assertion, so a changed HOME or working folder does
  // not reach the next test. An unset HOME is restored as unset, not as an empty string.
  void TearDown() override {
    if (saved_home_) {
      setenv("HOME", saved_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    // The saved path is absolute, so the return works wherever the test has moved to.
    std::filesystem::current_path(saved_cwd_);
  }

  // Empty when HOME was not set at all, which differs from being set to "".
  std::optional<std::string> saved_home_;
  std::filesystem::path saved_cwd_;
};

TEST_F(DefaultFoldersTest, EtcThenHomeThenWorkingFolder) {
  TempFolder tmp;
  setenv("HOME", "/home/someone", 1);
  std::filesystem::current_path(tmp.path());
  EXPECT_EQ(config::DefaultSearchFolders(),
            (std::vector<std::string>{"/etc/korvo-ws/", "/home/someone/.korvo-ws",
                                      std::filesystem::canonical(tmp.path()).string()}));
}

TEST_F(DefaultFoldersTest, HomeUnsetIsLeftOut) {
  TempFolder tmp;
  unsetenv("HOME");
  std::filesystem::current_path(tmp.path());
  std::vector<std::string> folders = config::DefaultSearchFolders();
  // Stops the test before the indexing below if the count is wrong.
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], "/etc/korvo-ws/");
  EXPECT_TRUE(std::filesystem::path(folders[1]).is_absolute());
}

// With a home of /tmp/x/ the home entry is "/tmp/x//.korvo-ws" while the working folder reads
// "/tmp/x/.korvo-ws". Comparing the strings would list both, so the match has to be on the folder
// they name, and the spelling listed first is kept.
TEST_F(DefaultFoldersTest, AFolderAlreadyListedIsNotAddedAgain) {
  TempFolder tmp;
  std::string home = std::filesystem::canonical(tmp.path()).string();
  // The folder must exist before it can become the working folder.
  std::filesystem::create_directories(home + "/.korvo-ws");
  // The trailing slash makes "<home>//.korvo-ws", the same folder.
  setenv("HOME", (home + "/").c_str(), 1);
  std::filesystem::current_path(home + "/.korvo-ws");
  EXPECT_EQ(config::DefaultSearchFolders(),
            (std::vector<std::string>{"/etc/korvo-ws/", home + "//.korvo-ws"}));
}

}  // namespace
