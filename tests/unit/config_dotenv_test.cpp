// The dotenv reader: hand-checked cases, then the same tricky files read by
// the npm package `dotenv` itself (installed under the build folder on first
// use).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/readers.h"
#include "tests/support/config_files.h"

namespace {

using Pairs = std::map<std::string, std::string>;

// One input file and the complete set of pairs it must give; name also becomes part of the test's
// name.
struct DotenvCase {
  const char* name;
  std::string text;
  Pairs expected;
};

const std::vector<DotenvCase>& Cases() {
  static const std::vector<DotenvCase> kCases = {
      {"Basics",
       "BASIC=basic\n# comment\nEMPTY=\nSPACED=    with spaces   \n"
       "export EXPORTED=yes\n  INDENTED = ok\nDOTS.AND-DASHES=1\n",
       {{"BASIC", "basic"},
        {"EMPTY", ""},
        {"SPACED", "with spaces"},
        {"EXPORTED", "yes"},
        {"INDENTED", "ok"},
        {"DOTS.AND-DASHES", "1"}}},
      {"Quotes",
       "S='single'\nD=\"double\"\nB=`back`\nSI='  inner  '\n"
       "DQ=\"a\\nb\\rc\"\nSQ='a\\nb'\nBQ=`a\\nb`\nMIX='it\"s'\nEQ=\"a=b\"\n",
       {{"S", "single"},
        {"D", "double"},
        {"B", "back"},
        {"SI", "  inner  "},
        {"DQ", "a\nb\rc"},
        {"SQ", "a\\nb"},
        {"BQ", "a\\nb"},
        {"MIX", "it\"s"},
        {"EQ", "a=b"}}},
      {"InlineComments",
       "A=value # comment\nB=\"quoted # kept\" # comment\nC=val#tight\n"
       "D='x' #c\nE='x'#c\nF=# only a comment\n",
       {{"A", "value"}, {"B", "quoted # kept"}, {"C", "val"}, {"D", "x"}, {"E", "x"}, {"F", ""}}},
      {"Multiline",
       "M=\"line1\nline2\"\nN='a\nb'\nAFTER=1\n",
       {{"M", "line1\nline2"}, {"N", "a\nb"}, {"AFTER", "1"}}},
      {"LineEnds",
       "A=1\r\nB=\"x\r\ny\"\r\nC=3\rD=4",
       {{"A", "1"}, {"B", "x\ny"}, {"C", "3"}, {"D", "4"}}},
      {"OddShapes",
       "KEY\n=value\nK2:  v2\nK3:v3\nexport\nK4=x\nBAD LINE\nGOOD=1\n"
       "E=\n'next line'\nexport  =z\n",
       {{"KEY", "value"},
        {"K2", "v2"},
        {"K4", "x"},
        {"GOOD", "1"},
        {"E", "next line"},
        {"export", "z"}}},
      {"QuotesThatDoNotClose",
       "A=\"a\\\"b\"\nB='a\\'b'\nC=\"unterminated\nD=2\nE=\"x\" trailing\n"
       "F='late\\' close' # c\nG=\"x\" \"y\"\n",
       {{"A", "a\\\"b"},
        {"B", "a\\'b"},
        {"C", "\"unterminated"},
        {"D", "2"},
        {"E", "\"x\" trailing"},
        {"F", "late\\' close"},
        {"G", "x\" \"y"}}},
      {"Duplicates", "A=1\nA=2\nexport A=3\n", {{"A", "3"}}},
      {"Realistic",
       "# korvo-ws\ndriverdb=postgres\n"
       "paramsdb=\"host=127.0.0.1 port=5432 user=test password=p#w\"\n",
       {{"driverdb", "postgres"}, {"paramsdb", "host=127.0.0.1 port=5432 user=test password=p#w"}}},
      {"UnicodeSpaceAndByteOrderMark",
       "\xEF\xBB\xBF"
       "A=\xC2\xA0value\xC2\xA0\nB=a\xE2\x80\xA8"
       "b\n"
       "C=\xE2\x80\x83x\n",
       {{"A", "value"},
        {"B",
         "a\xE2\x80\xA8"
         "b"},
        {"C", "x"}}},
      {"InvalidUtf8",
       "A=\xFF\xFE\nB=\xE2\x82\nC=ok\n",
       {{"A", "\xEF\xBF\xBD\xEF\xBF\xBD"}, {"B", "\xEF\xBF\xBD"}, {"C", "ok"}}},
      {"EscapedNewlinesOnlyInDoubleQuotes",
       "A=\"\\\\n\"\nB=plain\\n\nC=\"open\\n\n",
       {{"A", "\\\n"}, {"B", "plain\\n"}, {"C", "\"open\n"}}},
      {"NoPairs", "\n\n# nothing\njust words\n", {}},
      // A megabyte of blank lines, read in one pass (each line start used to
      // scan the rest of the run).
      {"LongBlankRuns",
       std::string(1 << 20, '\n') + "A=1" + std::string(1 << 20, '\n') + "K" +
           std::string(1 << 19, '\n') + "=v\n" + std::string(1 << 19, ' ') + "\n",
       {{"A", "1"}, {"K", "v"}}},
  };
  return kCases;
}

class DotenvTest : public testing::TestWithParam<DotenvCase> {};

TEST_P(DotenvTest, Pairs) { EXPECT_EQ(config::ParseDotenv(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Dotenv, DotenvTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DotenvCase>& info) {
                           // GoogleTest accepts letters, digits and underscores in these names and
                           // needs them to be unique, so a new case must follow that.
                           return std::string(info.param.name);
                         });

// Prints "index<TAB>hex(key)<TAB>hex(value)" for each pair of each file.
constexpr char kNodePeer[] = R"(const dotenv = require(process.argv[2]);
const fs = require('fs');
const hex = (s) => Buffer.from(s, 'utf8').toString('hex');
process.argv.slice(3).forEach((file, i) => {
  const parsed = dotenv.parse(fs.readFileSync(file));
  for (const [k, v] of Object.entries(parsed)) {
    console.log(i + '\t' + hex(k) + '\t' + hex(v));
  }
});
)";

// The package folder, installing it when missing; empty when npm cannot.
std::string DotenvPackage() {
  namespace fs = std::filesystem;
  // Kept beside the test executable, so later runs find the package already installed.
  fs::path prefix = fs::path(testsupport::ExecutableFolder()) / "peers" / "dotenv";
  fs::path package = prefix / "node_modules" / "dotenv";
  // Has to come before the lock, whose file lives in this folder.
  fs::create_directories(prefix);
  // Test cases run as parallel processes; one installs, the others wait.
  int lock = open((prefix / ".lock").c_str(), O_CREAT | O_RDWR, 0644);
  // Blocks until a process that is installing has finished.
  if (lock >= 0) flock(lock, LOCK_EX);
  // Tested under the lock: a process that waited finds the package in place and does not install
  // it again.
  if (!fs::exists(package / "package.json")) {
    testsupport::RunCommand("npm install --prefix '" + prefix.string() +
                            "' --no-audit --no-fund --silent dotenv@16 "
                            ">/dev/null 2>&1");
  }
  // Closing the descriptor also releases the lock, as nothing else here holds it open.
  if (lock >= 0) close(lock);
  // Success is judged by the file being there, not by npm's exit status, so a failed install gives
  // "".
  return fs::exists(package / "package.json") ? package.string() : "";
}

TEST(DotenvPeerTest, SamePairsAsTheNpmPackage) {
  if (!testsupport::HaveProgram("node") || !testsupport::HaveProgram("npm")) {
    GTEST_SKIP() << "node or npm is missing";
  }
  std::string package = DotenvPackage();
  if (package.empty()) GTEST_SKIP() << "npm could not install dotenv";
  testsupport::TempFolder tmp;
  std::string command = "node " + tmp.Write("peer.js", kNodePeer) + " '" + package + "'";
  std::vector<std::string> texts;
  for (const DotenvCase& c : Cases()) texts.push_back(c.text);
  // Long runs of blank lines around every kind of pair (the reader skips a
  // run in one step where the regular expression tries each line start).
  const std::string blank(2000, '\n');
  for (const std::string& t :
       {blank, "A=1" + blank + "B=2", "K" + blank + "=v", "A=\"x" + blank + "\"\nB=3",
        blank + " \t\r\n" + blank + "export  K = v # c" + blank, "A=\n" + blank + "B",
        std::string(1000, ' ') + "\r\n" + blank + "C: d"}) {
    texts.push_back(t);
  }
  // And random runs of the characters that matter to the format.
  for (std::string& t : testsupport::GeneratedTexts({"A",        "k",        "export",
                                                     "export ",  " ",        "\t",
                                                     "\n",       "\r\n",     "\r",
                                                     "=",        ":",        ": ",
                                                     "#",        " # c",     "'",
                                                     "\"",       "`",        "\\",
                                                     "\\n",      "x y",      ".",
                                                     "-",        "A=",       "B=\"",
                                                     "C='",      "\xC2\xA0", "\xE2\x80\xA8",
                                                     "\xC3\xA9", "\xFF"},
                                                    400, 30, 20261224)) {
    texts.push_back(std::move(t));
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    command += " " + tmp.Write("case" + std::to_string(i) + ".env", texts[i]);
  }
  testsupport::CommandResult run = testsupport::RunCommand(command + " 2>&1");
  ASSERT_EQ(run.exit_code, 0) << run.output;

  std::vector<Pairs> theirs(texts.size());
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::size_t index;
    std::string key, value;
    fields >> index;
    fields.ignore(1);
    std::getline(fields, key, '\t');
    std::getline(fields, value);
    ASSERT_LT(index, texts.size()) << line;
    theirs[index][key] = value;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("file: " + texts[i]);
    Pairs ours_hex;
    for (const auto& [k, v] : config::ParseDotenv(texts[i])) {
      ours_hex[testsupport::Hex(k)] = testsupport::Hex(v);
    }
    EXPECT_EQ(ours_hex, theirs[i]);
  }
}

}  // namespace
