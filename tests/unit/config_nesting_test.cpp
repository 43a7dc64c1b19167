// Settings files nested past reason: a clear parse failure, never a crash,
// and the settings search then gives the defaults.
#include <string>

#include <gtest/gtest.h>

#include "config/readers.h"
#include "config/settings.h"
#include "tests/support/config_files.h"

namespace {

std::string Repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// n blocks inside each other, closed, then an attribute.
std::string Blocks(int n) { return Repeat("a {\n", n) + Repeat("}\n", n) + "driverdb = \"x\"\n"; }

// A string holding an interpolation holding a string ... n deep.
std::string Interpolations(int n) {
  return "driverdb = " + Repeat("\"${", n) + "1" + Repeat("}\"", n) + "\n";
}

TEST(HclNesting, DeepNestingIsAParseFailure) {
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {Repeat("a{", 15000), "blocks nested deeper than 64"},
      {Blocks(65), "blocks nested deeper than 64"},
      {"x = " + Repeat("\"${", 15000), "interpolations nested deeper than 64"},
      {Interpolations(65), "interpolations nested deeper than 64"},
  };
  for (const Case& c : cases) {
    config::TopLevelResult r = config::ParseHclTopLevel(c.text);
    EXPECT_NE(r.error.text().find(c.error), std::string::npos) << r.error.text();
    EXPECT_TRUE(r.value.empty());
  }
}

TEST(HclNesting, NestingUpToTheBoundReads) {
  config::TopLevelResult blocks = config::ParseHclTopLevel(Blocks(64));
  ASSERT_FALSE(blocks.error) << blocks.error.text();
  ASSERT_EQ(blocks.value.size(), 1u);
  EXPECT_EQ(blocks.value[0].text, "x");
  config::TopLevelResult strings = config::ParseHclTopLevel(Interpolations(64));
  ASSERT_FALSE(strings.error) << strings.error.text();
  ASSERT_EQ(strings.value.size(), 1u);
  EXPECT_EQ(strings.value[0].text,
            Repeat("${", 1) + Repeat("\"${", 63) + "1" + Repeat("}\"", 63) + "}");
}

TEST(SettingsNesting, DeeplyNestedFilesGiveTheDefaults) {
  struct Case {
    const char* ext;
    std::string text;
  };
  const Case cases[] = {
      {"hcl", Repeat("a{", 15000)},
      {"tfvars", "x = " + Repeat("\"${", 15000)},
      {"json", "{\"driverdb\": " + Repeat("[", 15000) + Repeat("]", 15000) + "}"},
      {"toml", "driverdb = " + Repeat("[", 15000) + Repeat("]", 15000) + "\n"},
      {"yaml", "driverdb: " + Repeat("[", 15000) + Repeat("]", 15000) + "\n"},
  };
  for (const Case& c : cases) {
    testsupport::TempFolder tmp;
    tmp.Write(std::string("config.") + c.ext, c.text);
    config::ServiceSettings s = config::LoadServiceSettings({tmp.path()});
    EXPECT_FALSE(s.from_file) << c.ext;
    EXPECT_EQ(s.driverdb, config::kDefaultDriver) << c.ext;
    EXPECT_EQ(s.paramsdb, config::kDefaultParams) << c.ext;
  }
}

}  // namespace

namespace {

// Aliases make a YAML tree a graph: a node may be reached many times, or
// from inside itself. Each is read once.
TEST(YamlAliases, AliasesThatLoopOrMultiplyAreReadOnce) {
  std::string laughs = "a0: &a0 [x, x]\n";
  for (int i = 1; i < 40; ++i) {
    laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" +
              std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + "]\n";
  }
  const std::string cases[] = {
      "driverdb: x\nanchor: &a\n  xref: *a\n",  // an alias inside the node it names
      "driverdb: x\n" + laughs,                 // 2^40 paths through 41 nodes
  };
  for (const std::string& text : cases) {
    config::TopLevelResult r = config::ParseYamlTopLevel(text);
    ASSERT_FALSE(r.error) << r.error.text();
    ASSERT_FALSE(r.value.empty());
    EXPECT_EQ(r.value.front().key, "driverdb");
    EXPECT_EQ(r.value.front().text, "x");
  }
}

}  // namespace
