// The INI reader shared by config.ini and the web layer's app.conf.
#include "config/ini.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/config_files.h"

namespace {

// One text mixes a leading byte order mark, CRLF and LF line ends, indented lines and both comment
// signs, so the rules are tested together. Keys above the first header belong to the section named
// "".
TEST(IniTest, RealisticFile) {
  config::IniResult r = config::ParseIni(
      "\xEF\xBB\xBF# web layer settings\r\n"
      "appname = korvo-ws\r\n"
      "HTTPPort=8080\n"
      "  RunMode =  dev  \n"
      "; comment\n"
      "\n"
      "quoted = \"  spaced value  \"\n"
      "single = 'x'\n"
      "half = \"x\n"
      "empty =\n"
      "equals = a=b=c\n"
      "hash = value # kept\n"
      "[Dev]\n"
      "HttpPort = 9090\n"
      "[ prod ] ; the live site\n"
      "httpport = 80\n"
      "httpport = 81\n");
  ASSERT_FALSE(r.error) << r.error.text();
  const config::IniFile& f = r.value;
  EXPECT_EQ(f.Get("", "APPNAME"), "korvo-ws");
  EXPECT_EQ(f.Get("", "httpport"), "8080");
  EXPECT_EQ(f.Get("", "runmode"), "dev");
  // Quotes come off only as a matching pair, and spaces inside them survive. The "half" value has
  // just an opening quote, so that quote stays part of the text.
  EXPECT_EQ(f.Get("", "quoted"), "  spaced value  ");
  EXPECT_EQ(f.Get("", "single"), "x");
  EXPECT_EQ(f.Get("", "half"), "\"x");
  EXPECT_EQ(f.Get("", "empty"), "");
  EXPECT_EQ(f.Get("", "equals"), "a=b=c");
  EXPECT_EQ(f.Get("", "hash"), "value # kept");
  EXPECT_EQ(f.Get("dev", "httpport"), "9090");
  EXPECT_EQ(f.Get("DEV", "HTTPPORT"), "9090");
  // A repeated key keeps its last value, here 81 after 80. The header also shows that spaces
  // inside the brackets and a comment after them are dropped.
  EXPECT_EQ(f.Get("prod", "httpport"), "81");
  // A named section does not fall back to the keys above the first header.
  EXPECT_EQ(f.Get("dev", "appname"), std::nullopt);
  EXPECT_EQ(f.Get("missing", "x"), std::nullopt);
  EXPECT_EQ(f.sections.count("dev"), 1u);
}

TEST(IniTest, NoLineLengthLimit) {
  std::string value(100000, 'v');
  config::IniResult r = config::ParseIni("long = " + value + "\n");
  ASSERT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.value.Get("", "long"), value);
}

struct ErrorCase {
  const char* text;
  const char* error;
};

class IniErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(IniErrorTest, NamesTheLine) {
  config::IniResult r = config::ParseIni(GetParam().text);
  EXPECT_NE(r.error.text().find(GetParam().error), std::string::npos) << r.error.text();
  EXPECT_TRUE(r.value.sections.empty());
}

INSTANTIATE_TEST_SUITE_P(Ini, IniErrorTest,
                         testing::Values(ErrorCase{"a = 1\nnot a pair\n", "line 2:"},
                                         ErrorCase{"# c\n\n[section\n", "line 3:"},
                                         ErrorCase{"= value\n", "line 1:"},
                                         ErrorCase{"[a] b\n", "line 1:"},
                                         ErrorCase{"a = 1\r\nb: 2\r\n", "line 2:"}));

TEST(IniTest, ReadIniFileNamesTheFile) {
  testsupport::TempFolder tmp;
  std::string good = tmp.Write("conf/app.conf", "RunMode = dev\n");
  config::IniResult ok = config::ReadIniFile(good);
  ASSERT_FALSE(ok.error) << ok.error.text();
  EXPECT_EQ(ok.value.Get("", "runmode"), "dev");

  std::string bad = tmp.Write("conf/bad.conf", "RunMode = dev\noops\n");
  config::IniResult broken = config::ReadIniFile(bad);
  // The file reader's message must carry the path as well as the line, while ParseIni has only a
  // line to report.
  EXPECT_NE(broken.error.text().find(bad), std::string::npos) << broken.error.text();
  EXPECT_NE(broken.error.text().find("line 2"), std::string::npos) << broken.error.text();

  EXPECT_TRUE(config::ReadIniFile(tmp.Sub("none.conf")).error);
  EXPECT_TRUE(config::ReadIniFile(tmp.Sub("conf")).error);  // a folder
}

}  // namespace
