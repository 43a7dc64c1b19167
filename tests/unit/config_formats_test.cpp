// The library-backed readers (JSON, TOML, YAML) and the HCL reader: the
// top-level scalar entries of realistic files, and syntax errors.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/readers.h"

namespace {

using config::TopLevelResult;
using Parser = std::function<TopLevelResult(std::string_view)>;

// key=text for scalars, key for others, in the reader's order.
std::vector<std::string> Flatten(const TopLevelResult& r) {
  // Turns a result into plain strings, so that a mismatch prints readably and one comparison
  // covers keys, values and order.
  std::vector<std::string> out;
  for (const auto& e : r.value) {
    // An entry without text shows as its bare key, which keeps it apart from an empty string: null
    // gives "nothing", while an empty scalar would give "nothing=".
    out.push_back(e.text ? e.key + "=" + *e.text : e.key);
  }
  return out;
}

// One document for one reader, with the entries expected from it.
struct ParseCase {
  const char* name;
  // The readers share one signature, so a single test body can serve all four formats.
  Parser parse;
  const char* text;
  // Order counts. The JSON, YAML and HCL cases expect the order of the file, the TOML case expects
  // keys sorted by name: "day" comes first though driverdb is written first.
  std::vector<std::string> entries;
};

// Holds no state; it exists to bind the parameter type to the tests below.
class TopLevelTest : public testing::TestWithParam<ParseCase> {};

TEST_P(TopLevelTest, Entries) {
  TopLevelResult r = GetParam().parse(GetParam().text);
  // Does not stop the test, so the entries are compared too and a failure shows both the error and
  // what was read.
  EXPECT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(Flatten(r), GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, TopLevelTest,
    testing::Values(
        ParseCase{"JsonKinds",
                  config::ParseJsonTopLevel,
                  R"({
  "driverdb": "postgres",
  "port": 5432, "big": 18446744073709551615, "ratio": 0.25, "exp": 1e21,
  "on": true, "off": false, "nothing": null,
  "list": [1, 2], "table": {"paramsdb": "nested"},
  "esc": "tab\there \u00e9"
})",
                  {"driverdb=postgres", "port=5432", "big=18446744073709551615", "ratio=0.25",
                   "exp=1e+21", "on=true", "off=false", "nothing", "list", "table",
                   "esc=tab\there \xC3\xA9"}},
        ParseCase{"JsonEmptyObject", config::ParseJsonTopLevel, " {} ", {}},
        ParseCase{"TomlKinds",
                  config::ParseTomlTopLevel,
                  R"(# settings
driverdb = "postgres"
paramsdb = '''
host=db port=5432'''
port = 5_432
ratio = 2.5
on = true
when = 1979-05-27T07:32:00Z
day = 1979-05-27
list = [1, 2]
inline = { a = 1 }

[section]
driverdb = "ignored"
)",
                  {"day=1979-05-27", "driverdb=postgres", "inline", "list", "on=true",
                   "paramsdb=host=db port=5432", "port=5432", "ratio=2.5", "section",
                   "when=1979-05-27T07:32:00Z"}},
        ParseCase{"YamlKinds",
                  config::ParseYamlTopLevel,
                  R"(# settings
driverdb: postgres
paramsdb: >-
  host=db
  port=5432
quoted: "a: b"
port: 5432
on: yes
empty:
tilde: ~
list: [1, 2]
map:
  paramsdb: nested
anchor: &a text
alias: *a
)",
                  {"driverdb=postgres", "paramsdb=host=db port=5432", "quoted=a: b", "port=5432",
                   "on=yes", "empty", "tilde", "list", "map", "anchor=text", "alias=text"}},
        ParseCase{"YamlEmptyDocument", config::ParseYamlTopLevel, "# nothing here\n", {}},
        ParseCase{"YamlClosedQuotes",
                  config::ParseYamlTopLevel,
                  "driverdb: 'it''s'\nparamsdb: \"a\\\"b\\\\\"\n"
                  "block: |\n  \"not a quote\nlist: [\"x\", 'y']\n",
                  {"driverdb=it's", "paramsdb=a\"b\\", "block=\"not a quote\n", "list"}},
        ParseCase{
            "HclKinds",
            config::ParseHclTopLevel,
            R"(# settings
// another comment
/* a block
   comment */
driverdb = "postgres"
paramsdb   =   "host=db port=5432 password=\"p#w\"" # trailing
port = 5432
negative = -1.5e3
on = true
off = false
nothing = null
ref = var.other
sum = 1 + 2
call = upper("x")
list = [
  "a", # comment inside
  "b",
]
obj = {
  paramsdb = "nested"
}
esc = "tab\t\u00e9 $${literal} ${var.kept}"
"quoted key" = "v"
dashed-key = "d"

heredoc = <<EOT
line one
  line two
EOT
indented = <<-EOT
    first
      second
    EOT

block "label" {
  driverdb = "inside a block"
  nested { x = 1 }
}
one_line { a = 1 }
last = "end")",
            {"driverdb=postgres", "paramsdb=host=db port=5432 password=\"p#w\"", "port=5432",
             "negative=-1.5e3", "on=true", "off=false", "nothing", "ref", "sum", "call", "list",
             "obj", "esc=tab\t\xC3\xA9 ${literal} ${var.kept}", "quoted key=v", "dashed-key=d",
             "heredoc=line one\n  line two\n", "indented=first\n  second\n", "last=end"}},
        ParseCase{"HclEmpty", config::ParseHclTopLevel, "\n# only a comment\n", {}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// A document that its reader must refuse, and a clue that it was refused for the right reason.
struct ErrorCase {
  const char* name;
  Parser parse;
  const char* text;
  // Must not be empty: an empty piece is found in every text, even when there is no error. A short
  // piece such as "TOML" leaves the exact wording free.
  const char* error_part;  // a piece of the expected error text
};

class TopLevelErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(TopLevelErrorTest, Fails) {
  TopLevelResult r = GetParam().parse(GetParam().text);
  // One check covers two things: that there is an error and that it names the expected cause.
  EXPECT_NE(r.error.text().find(GetParam().error_part), std::string::npos)
      << "error: " << r.error.text();
  // A failed parse gives no entries, not even those read before the mistake. "a = 1" on the first
  // line of TomlUnclosedString is valid, yet it must not be returned.
  EXPECT_TRUE(r.value.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Readers, TopLevelErrorTest,
    testing::Values(
        ErrorCase{"JsonTrailingComma", config::ParseJsonTopLevel, R"({"driverdb": "x",})", "JSON"},
        ErrorCase{"JsonEmptyFile", config::ParseJsonTopLevel, "", "JSON"},
        ErrorCase{"JsonTopLevelArray", config::ParseJsonTopLevel, "[1]", "not an object"},
        ErrorCase{"JsonComment", config::ParseJsonTopLevel, "{\"a\": 1} // no comments in JSON",
                  "JSON"},
        ErrorCase{"TomlUnclosedString", config::ParseTomlTopLevel, "a = 1\ndriverdb = \"x\n",
                  "line 2"},
        ErrorCase{"TomlDuplicateKey", config::ParseTomlTopLevel, "a = 1\na = 2\n", "TOML"},
        ErrorCase{"TomlBareValue", config::ParseTomlTopLevel, "driverdb = postgres\n", "TOML"},
        ErrorCase{"YamlUnclosedFlow", config::ParseYamlTopLevel, "driverdb: [a, b\n", "YAML"},
        ErrorCase{"YamlBadIndent", config::ParseYamlTopLevel, "driverdb: a\n  paramsdb: b\n",
                  "YAML"},
        ErrorCase{"YamlTopLevelList", config::ParseYamlTopLevel, "- a\n- b\n", "not a mapping"},
        ErrorCase{"YamlUnclosedDoubleQuote", config::ParseYamlTopLevel,
                  "driverdb: \"unclosed\nparamsdb: x\n", "not closed"},
        ErrorCase{"YamlUnclosedSingleQuote", config::ParseYamlTopLevel,
                  "driverdb: 'unclosed\nparamsdb: x\n", "not closed"},
        ErrorCase{"YamlQuoteEndsInEscape", config::ParseYamlTopLevel,
                  "driverdb: postgres\nparamsdb: \"x\\\"", "YAML"},
        ErrorCase{"YamlUnclosedQuoteInList", config::ParseYamlTopLevel,
                  "driverdb: postgres\nlist:\n  - 'a\n", "not closed"},
        ErrorCase{"HclUnclosedString", config::ParseHclTopLevel, "a = 1\ndriverdb = \"postgres\n",
                  "line 2"},
        ErrorCase{"HclUnclosedBlock", config::ParseHclTopLevel, "block {\n  a = 1\n", "not closed"},
        ErrorCase{"HclUnclosedList", config::ParseHclTopLevel, "a = [1,\n2\n", "not closed"},
        ErrorCase{"HclStrayBrace", config::ParseHclTopLevel, "a = 1\n}\n", "line 2"},
        ErrorCase{"HclMissingValue", config::ParseHclTopLevel, "a =\nb = 1\n", "expected a value"},
        ErrorCase{"HclTwoOnOneLine", config::ParseHclTopLevel, "a = \"x\" b = \"y\"\n", "HCL"},
        ErrorCase{"HclBareWord", config::ParseHclTopLevel, "driverdb\n", "line 1"},
        ErrorCase{"HclUnclosedComment", config::ParseHclTopLevel, "a = 1 /* open\n", "comment"},
        ErrorCase{"HclBadEscape", config::ParseHclTopLevel, "a = \"\\q\"\n", "escape"},
        ErrorCase{"HclUnclosedHeredoc", config::ParseHclTopLevel, "a = <<EOT\ntext\n", "heredoc"},
        ErrorCase{"HclDefinedTwice", config::ParseHclTopLevel, "a = 1\na = 2\n", "twice"},
        ErrorCase{"HclMismatchedBracket", config::ParseHclTopLevel, "a = [1, 2}\n", "unexpected"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
