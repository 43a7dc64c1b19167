// Loading and parsing template files: error texts name the file and the
// fault, the engine's own diagnostics stay off standard error, and every load
// reads the file afresh without a shared cache.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "korvo/pg.h"
#include "korvo/template/data_internal.h"
#include "korvo/template/diagnostics_internal.h"
#include "korvo/template/engine_internal.h"

namespace {

namespace fs = std::filesystem;

class TemplateEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
    // string holds the real folder name afterwards.
    std::string pattern = (fs::path(testing::TempDir()) / "korvo_tpl_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream is closed at the end of its statement, so the text is in the file before
  // the path is returned. A second call with the same name replaces the content.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }

  static std::string RenderName(const korvo::tpl::ParsedTemplate& parsed, const std::string& name) {
    korvo::TableInfo table;
    table.Name = name;
    auto [out, err] = korvo::tpl::Render(parsed, table);
    EXPECT_FALSE(err) << err.text();
    return out;
  }

  fs::path dir_;
};

TEST_F(TemplateEngineTest, MissingFileNamesFileAndSystemError) {
  const std::string path = (dir_ / "absent.tpl").string();
  auto [parsed, err] = korvo::tpl::ParsedTemplate::FromFile(path);
  EXPECT_FALSE(parsed);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "open " + path + ": No such file or directory");
}

TEST_F(TemplateEngineTest, FolderAsTemplateIsAReadError) {
  // A folder can be opened for reading and fails only at the first read, which is why the text
  // starts with "read" and not with "open".
  auto [parsed, err] = korvo::tpl::ParsedTemplate::FromFile(dir_.string());
  EXPECT_FALSE(parsed);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "read " + dir_.string() + ": Is a directory");
}

TEST_F(TemplateEngineTest, SyntaxErrorsNameFileAndFaultAndStayOffStderr) {
  struct Case {
    std::string text;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"{{#Tbl}}open", "File ended before all sections were closed"},
      {"{{#Tbl}}{{/Lnk}}",
       "Found end of different section than the one I am in; Found: Lnk; In: Tbl"},
      {"{{Name", "No ending '}}' when parsing name starting with 'Name'"},
      {"{{bad-name}}", "Illegal name in template 'bad-name'"},
      {"<form action={{Name}}>",
       "Auto-Escape: Value of URL attribute \"action\" must be enclosed in quotes."},
      {"x{{%AUTOESCAPE context=\"HTML\"}}", "AUTOESCAPE pragma must be at the top of the template"},
      {"{{%AUTOESCAPE context=\"HTML\"}}{{%AUTOESCAPE context=\"JAVASCRIPT\"}}",
       "AUTOESCAPE pragma must be at the top of the template"},
      {"{{%FOO}}", "In PRAGMA directive 'FOO' Error: Unrecognized pragma identifier."},
  };
  for (const Case& c : cases) {
    const std::string path = Write("bad.tpl", c.text);
    testing::internal::CaptureStderr();
    auto [parsed, err] = korvo::tpl::ParsedTemplate::FromFile(path);
    const std::string stderr_text = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(parsed) << c.text;
    EXPECT_EQ(err.text(), "template " + path + ": " + c.fault) << c.text;
    EXPECT_EQ(stderr_text, "") << c.text;
  }
}

TEST_F(TemplateEngineTest, PragmaTextInsideACommentIsNoPragma) {
  auto [parsed, err] = korvo::tpl::ParsedTemplate::FromText(
      "c.tpl", "{{! {{%AUTOESCAPE context=\"JSON\"}}<b>{{Name}}</b>");
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(RenderName(*parsed, "a&b"), "<b>a&amp;b</b>");
}

TEST_F(TemplateEngineTest, ChangedFileIsReadAgain) {
  const std::string path = Write("t.tpl", "first {{Name}}");
  auto [first, err1] = korvo::tpl::ParsedTemplate::FromFile(path);
  ASSERT_FALSE(err1) << err1.text();
  Write("t.tpl", "second {{Name}}");
  auto [second, err2] = korvo::tpl::ParsedTemplate::FromFile(path);
  ASSERT_FALSE(err2) << err2.text();
  // The first template is rendered after the file was rewritten and loaded again, so this also
  // shows that a parsed template keeps its own content.
  EXPECT_EQ(RenderName(*first, "a"), "first a");
  EXPECT_EQ(RenderName(*second, "b"), "second b");
}

TEST_F(TemplateEngineTest, ConcurrentLoadsOfOneNameDoNotShareState) {
  constexpr int kThreads = 8;
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &results] {
      for (int round = 0; round < 20; ++round) {
        auto [parsed, err] =
            korvo::tpl::ParsedTemplate::FromText("same.tpl", "t" + std::to_string(i) + " {{Name}}");
        if (err) {
          results[i] = err.text();
          return;
        }
        results[i] = RenderName(*parsed, std::to_string(round));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], "t" + std::to_string(i) + " 19");
  }
}

TEST(EngineDiagnosticsTest, CollectsOnlyThisThreadsCerr) {
  testing::internal::CaptureStderr();
  std::vector<std::string> lines;
  {
    korvo::tpl::EngineDiagnostics diagnostics;
    std::cerr << "ERROR: mine\n\nsecond" << std::endl;
    std::thread other([] { std::cerr << "from another thread" << std::endl; });
    // The join has to come before the block ends, so that the other thread writes while the
    // collector is still active.
    other.join();
    lines = diagnostics.Lines();
  }
  std::cerr << "after" << std::endl;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "from another thread\nafter\n");
  // The empty line between the two messages is dropped, and the lines carry no line break.
  EXPECT_EQ(lines, (std::vector<std::string>{"ERROR: mine", "second"}));
}

}  // namespace
