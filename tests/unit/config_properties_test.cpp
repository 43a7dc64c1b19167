// The Java-properties reader: hand-checked cases, then the same tricky files
// read by java.util.Properties itself.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/readers.h"
#include "tests/support/config_files.h"

namespace {

using Pairs = std::map<std::string, std::string>;

// One properties file with the full map it must give. The name becomes part of the test's name, so
// it has to be unique and made of letters, digits or underscores.
struct PropsCase {
  const char* name;
  std::string text;
  Pairs expected;
};

const std::vector<PropsCase>& Cases() {
  static const std::vector<PropsCase> kCases = {
      {"Separators",
       "a=1\nb = 2\nc:3\nd 4\ne\t5\nf\f6\ng = :x\nh : = y\ni==z\nj\n k  \n",
       {{"a", "1"},
        {"b", "2"},
        {"c", "3"},
        {"d", "4"},
        {"e", "5"},
        {"f", "6"},
        {"g", ":x"},
        {"h", "= y"},
        {"i", "=z"},
        {"j", ""},
        {"k", ""}}},
      {"Comments",
       "# c\n! c\n   # indented\na=1 # not a comment\n#ends with \\\nb=2\n",
       {{"a", "1 # not a comment"}, {"b", "2"}}},
      {"Continuations",
       "a=one\\\n   two\\\n\tthree\nb=x\\\\\nc=y\\\\\\\n  z\nd=end\\",
       {{"a", "onetwothree"}, {"b", "x\\"}, {"c", "y\\z"}, {"d", "end"}}},
      {"ContinuationIntoBlankLine",
       "a=x\\\n\nb=y\\\n   \nc=z\n",
       {{"a", "x"}, {"b", "y"}, {"c", "z"}}},
      {"EmptyLogicalLineThenHash", "\\\n#x=1\ny=2\n", {{"y", "2"}}},
      {"Escapes",
       "key\\ with\\ spaces=v\nk\\=eq=v2\nk\\:colon:v3\n"
       "tab=a\\tb\\nc\\rd\\fe\nother=\\q\\z\\\\\nsp=b\\ \nlead=\\  x\n",
       {{"key with spaces", "v"},
        {"k=eq", "v2"},
        {"k:colon", "v3"},
        {"tab", "a\tb\nc\rd\fe"},
        {"other", "qz\\"},
        {"sp", "b "},
        {"lead", "  x"}}},
      {"UnicodeEscapes",
       "u=\\u00e9\\u20AC\\uD83D\\uDE00\\u0041\n",
       {{"u",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
         "A"}}},
      {"LineEnds",
       "a=1\r\nb=2\rc=3\r\nd=multi\\\r\n   line\r\ne=\\\r\r\n",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "multiline"}, {"e", ""}}},
      {"Utf8Text",
       "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87=\xD0\xB7\xD0\xBD\xD0\xB0\xD1\x87\n"
       "emoji = \xF0\x9F\x98\x80\n",
       {{"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", "\xD0\xB7\xD0\xBD\xD0\xB0\xD1\x87"},
        {"emoji", "\xF0\x9F\x98\x80"}}},
      {"DuplicatesAndEmptyKeys", "a=1\na=2\n=value\n:x\n  = y\n", {{"a", "2"}, {"", "y"}}},
      {"BackslashBeforeSeparator", "a\\\\=b\nc\\\\\\=d=e\n", {{"a\\", "b"}, {"c\\=d", "e"}}},
      {"Realistic",
       "# korvo-ws\ndriverdb=postgres\n"
       "paramsdb=host=127.0.0.1 port=5432 \\\n    user=test dbname=test\n",
       {{"driverdb", "postgres"}, {"paramsdb", "host=127.0.0.1 port=5432 user=test dbname=test"}}},
      {"ByteOrderMarkStaysInTheKey",
       "\xEF\xBB\xBF"
       "a=1\n",
       {{"\xEF\xBB\xBF"
         "a",
         "1"}}},
      {"NoFinalLineBreak", "a=1\n  b = last", {{"a", "1"}, {"b", "last"}}},
      {"LoneSurrogates", "lone=\\uD83Dx\\uDE00\n", {{"lone", "\xEF\xBF\xBDx\xEF\xBF\xBD"}}},
      {"MalformedUtf8",
       "bad=\xFF\xC3\nc\xE2\x82=1\n",
       {{"bad", "\xEF\xBF\xBD\xEF\xBF\xBD"}, {"c\xEF\xBF\xBD", "1"}}},
  };
  return kCases;
}

class PropertiesTest : public testing::TestWithParam<PropsCase> {};

TEST_P(PropertiesTest, Pairs) {
  config::PropertiesResult r = config::ParseProperties(GetParam().text);
  EXPECT_FALSE(r.error) << r.error.text();
  // Whole maps are compared, so a surplus pair fails as surely as a missing or wrong one.
  EXPECT_EQ(r.value, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Properties, PropertiesTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<PropsCase>& info) {
                           return std::string(info.param.name);
                         });

const std::vector<std::string>& MalformedCases() {
  static const std::vector<std::string> kCases = {"a=\\u12\n", "a=\\u12zz\n", "k\\uXYZW=1\n",
                                                  "a=1\nb=\\u00"};
  return kCases;
}

TEST(PropertiesTest, MalformedUnicodeEscapeIsAnError) {
  for (const std::string& text : MalformedCases()) {
    config::PropertiesResult r = config::ParseProperties(text);
    EXPECT_NE(r.error.text().find("\\uxxxx"), std::string::npos) << text;
    // The pair a=1 in the last text comes before the bad escape and must still not be returned.
    EXPECT_TRUE(r.value.empty()) << text;
  }
}

// The reference reader: prints "index<TAB>hex(key)<TAB>hex(value)" per pair
// and "index<TAB>ERROR" when load() refuses the file.
constexpr char kJavaPeer[] = R"(import java.io.*;
import java.nio.*;
import java.nio.charset.*;
import java.util.*;

public class PropertiesPeer {
  // UTF-8, with U+FFFD for a lone surrogate.
  static String hex(String s) throws Exception {
    CharsetEncoder enc = StandardCharsets.UTF_8.newEncoder()
        .onMalformedInput(CodingErrorAction.REPLACE)
        .replaceWith(new byte[] {(byte) 0xEF, (byte) 0xBF, (byte) 0xBD});
    ByteBuffer bytes = enc.encode(CharBuffer.wrap(s));
    StringBuilder b = new StringBuilder();
    while (bytes.hasRemaining()) b.append(String.format("%02x", bytes.get() & 0xff));
    return b.toString();
  }
  public static void main(String[] args) throws Exception {
    for (int i = 0; i < args.length; i++) {
      Properties p = new Properties();
      try (Reader r = new InputStreamReader(new FileInputStream(args[i]), StandardCharsets.UTF_8)) {
        p.load(r);
      } catch (IllegalArgumentException e) {
        System.out.println(i + "\tERROR");
        continue;
      }
      for (String k : p.stringPropertyNames()) {
        System.out.println(i + "\t" + hex(k) + "\t" + hex(p.getProperty(k)));
      }
    }
  }
}
)";

TEST(PropertiesPeerTest, SamePairsAsJavaUtilProperties) {
  if (!testsupport::HaveProgram("java")) GTEST_SKIP() << "java is missing";
  testsupport::TempFolder tmp;
  std::string peer = tmp.Write("PropertiesPeer.java", kJavaPeer);
  std::vector<std::string> texts;
  for (const PropsCase& c : Cases()) texts.push_back(c.text);
  for (const std::string& t : MalformedCases()) texts.push_back(t);
  // And random runs of the characters that matter to the format.
  for (std::string& t : testsupport::GeneratedTexts(
           {"a",     "k",   " ",   "\t",   "\f",  "\n",       "\r\n",    "\r",
            "=",     ":",   "#",   "!",    "\\",  "\\\\",     "\\u0041", "\\uD83D\\uDE00",
            "\\u00", "\\n", "\\ ", "\\\n", "x=y", "\xC3\xA9", "\xFF"},
           400, 30, 20261224)) {
    texts.push_back(std::move(t));
  }
  std::string command = "java " + peer;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    command += " " + tmp.Write("case" + std::to_string(i) + ".properties", texts[i]);
  }
  testsupport::CommandResult run = testsupport::RunCommand(command + " 2>&1");
  ASSERT_EQ(run.exit_code, 0) << run.output;

  std::vector<std::map<std::string, std::string>> theirs(texts.size());
  std::vector<bool> their_error(texts.size(), false);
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
    if (key == "ERROR") {
      their_error[index] = true;
    } else {
      theirs[index][key] = value;
    }
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("file: " + texts[i]);
    config::PropertiesResult ours = config::ParseProperties(texts[i]);
    EXPECT_EQ(static_cast<bool>(ours.error), their_error[i]) << ours.error.text();
    if (their_error[i]) continue;
    std::map<std::string, std::string> ours_hex;
    for (const auto& [k, v] : ours.value) {
      ours_hex[testsupport::Hex(k)] = testsupport::Hex(v);
    }
    EXPECT_EQ(ours_hex, theirs[i]);
  }
}

}  // namespace
