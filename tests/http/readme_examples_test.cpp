// The examples of README.md and docs/api.md, each page run top to bottom
// against a fresh service with the shipped conf/app.conf and the tables
// scripts/run.sh makes: every command of its "console" blocks must print
// exactly the answer shown below it. And the docs' other promises that a
// reader relies on: the reset step's port, the README's length.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/http_client.h"
#include "tests/support/pg_database.h"
#include "tests/support/server_process.h"
#include "tests/support/service.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;

struct Example {
  std::string command;     // without the "$ " prompt
  std::string answer;      // the lines shown under it
  bool has_lines = false;  // an answer may begin with an empty line
};

// Every "$ " line of the README's ```console blocks, with the lines below it.
std::vector<Example> Examples(const std::string& readme) {
  std::vector<Example> examples;
  bool in_block = false;
  size_t start = 0;
  while (start < readme.size()) {
    size_t end = readme.find('\n', start);
    if (end == std::string::npos) end = readme.size();
    std::string line = readme.substr(start, end - start);
    start = end + 1;
    if (!in_block) {
      in_block = line == "```console";
      continue;
    }
    if (line == "```") {
      in_block = false;
    } else if (line.rfind("$ ", 0) == 0) {
      examples.push_back({line.substr(2), ""});
    } else if (!examples.empty()) {
      Example& e = examples.back();
      if (e.has_lines) e.answer += '\n';
      e.answer += line;
      e.has_lines = true;
    }
  }
  return examples;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Runs script with bash in folder; its standard output.
std::string RunScript(const std::string& folder, const std::string& script) {
  testsupport::WriteFile(fs::path(folder) / "examples.sh", script);
  std::string command = "cd '" + folder + "' && bash examples.sh 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  return out;
}

class ReadmeExamples : public testing::TestWithParam<const char*> {};

TEST_P(ReadmeExamples, AnswerWhatTheyShow) {
  const std::string source = KORVO_SOURCE_DIR;
  std::vector<Example> examples = Examples(ReadFile(source + "/" + GetParam()));
  ASSERT_GE(examples.size(), 10u);

  // What scripts/run.sh makes in its cluster.
  testsupport::PgDatabase db;
  db.Exec(testsupport::kDbuserTable);
  db.Exec(ReadFile(source + "/examples/items.sql"));

  // The shipped web layer settings, on a free port of the loopback address.
  std::string conf = ReadFile(source + "/conf/app.conf");
  ASSERT_NE(conf.find("HTTPPort = 8080\n"), std::string::npos);
  testsupport::ServerOptions o;
  o.app_conf = Replace(conf, "HTTPPort = 8080\n", "HTTPPort = {port}\n");
  o.paramsdb = db.params();
  testsupport::ServerProcess server(o);
  ASSERT_TRUE(server.started());

  // One shell for all of them, as a reader would type them; a marker line
  // before each command sets the outputs apart.
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  std::string script;
  for (size_t i = 0; i < examples.size(); ++i) {
    script += "printf '\\n@@" + std::to_string(i) + "@@\\n'\n";
    script += Replace(examples[i].command, "127.0.0.1:8080", address) + "\n";
  }
  std::string out = RunScript(server.folder(), script);

  for (size_t i = 0; i < examples.size(); ++i) {
    const std::string marker = "\n@@" + std::to_string(i) + "@@\n";
    size_t from = out.find(marker);
    ASSERT_NE(from, std::string::npos) << out;
    from += marker.size();
    size_t to = out.find("\n@@" + std::to_string(i + 1) + "@@\n", from);
    std::string printed = out.substr(from, to == std::string::npos ? std::string::npos : to - from);
    // A JSON answer ends without a line break; the next marker adds one.
    if (!printed.empty() && printed.back() == '\n') printed.pop_back();
    EXPECT_EQ(printed, examples[i].answer) << "$ " << examples[i].command;
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, ReadmeExamples, testing::Values("README.md", "docs/api.md"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "README.md" ? "Readme" : "ApiPage";
                         });

// The lines of every page of the docs (README.md and docs/*.md) that hold
// needle, as "page: line".
std::vector<std::string> DocLinesWith(const std::string& needle) {
  const fs::path source = KORVO_SOURCE_DIR;
  std::vector<fs::path> pages = {source / "README.md"};
  for (const auto& entry : fs::directory_iterator(source / "docs")) {
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  }
  std::vector<std::string> found;
  for (const fs::path& page : pages) {
    std::string text = ReadFile(page);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (line.find(needle) != std::string::npos)
        found.push_back(page.filename().string() + ": " + line);
      start = end + 1;
    }
  }
  return found;
}

// A reset step that names a fixed port would drop the table in whatever
// cluster listens there: it asks the private cluster for its port.
TEST(ReadmeDocs, ResetStepsUseTheClustersPort) {
  std::vector<std::string> drops = DocLinesWith("DROP TABLE items");
  ASSERT_FALSE(drops.empty());
  for (const std::string& line : drops) {
    EXPECT_NE(line.find("port=$(scripts/pg-cluster.sh port .pgdata)"), std::string::npos) << line;
  }
}

TEST(ReadmeDocs, ReadmeIsShort) {
  std::string readme = ReadFile(std::string(KORVO_SOURCE_DIR) + "/README.md");
  EXPECT_LE(std::count(readme.begin(), readme.end(), '\n'), 200);
}

// The code block of the page that begins with opening, without its fence.
std::string Snippet(const std::string& readme, const std::string& opening) {
  size_t at = readme.find(opening);
  if (at == std::string::npos) return "";
  at = readme.find('\n', at) + 1;
  return readme.substr(at, readme.find("```\n", at) - at);
}

// The Python and Node clients of docs/api.md against a fresh service, where
// their interpreter is installed (the Python one needs the requests package).
TEST(ReadmeDocs, Clients) {
  const std::string source = KORVO_SOURCE_DIR;
  const std::string readme = ReadFile(source + "/docs/api.md");
  const struct {
    const char* name;
    const char* available;  // a shell test
    std::string opening;
    const char* file;
    const char* run;
    std::vector<std::string> printed;
  } clients[] = {
      {"python",
       "python3 -c 'import requests'",
       "```python\nimport requests\n",
       "client.py",
       "python3 client.py",
       {"{'login': 'ok'}", "['red', 'blue', 'green']", "{'uid': 4}"}},
      {"node",
       "node -e 'fetch'",
       "```js\nconst B = \"http://127.0.0.1:8080\";\nconst login",
       "client.mjs",
       "node client.mjs",
       {"label: 'red'", "label: 'green'"}},
  };
  bool ran = false;
  for (const auto& c : clients) {
    SCOPED_TRACE(c.name);
    std::string snippet = Snippet(readme, c.opening);
    ASSERT_FALSE(snippet.empty());
    if (std::system((std::string(c.available) + " >/dev/null 2>&1").c_str()) != 0) continue;
    ran = true;
    testsupport::PgDatabase db;
    db.Exec(testsupport::kDbuserTable);
    db.Exec(ReadFile(source + "/examples/items.sql"));
    testsupport::ServerOptions o;
    o.paramsdb = db.params();
    testsupport::ServerProcess server(o);
    ASSERT_TRUE(server.started());
    // The Node client logs in as an account made beforehand.
    testsupport::HttpClient http(server.port());
    ASSERT_EQ(
        http.Post("/v1/l/adduser", "username=bob&password=pw", "application/x-www-form-urlencoded")
            .status,
        200);
    std::string address = "127.0.0.1:" + std::to_string(server.port());
    testsupport::WriteFile(fs::path(server.folder()) / c.file,
                           Replace(snippet, "127.0.0.1:8080", address));
    std::string command = "cd '" + server.folder() + "' && " + c.run + " > client.out 2>&1";
    int status = std::system(command.c_str());
    std::string printed = ReadFile(fs::path(server.folder()) / "client.out");
    EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
    for (const std::string& p : c.printed) {
      EXPECT_NE(printed.find(p), std::string::npos) << printed;
    }
  }
  if (!ran) GTEST_SKIP() << "neither python3 with requests nor node is installed";
}

}  // namespace
