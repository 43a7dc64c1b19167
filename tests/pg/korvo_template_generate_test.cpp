// GenerateTemplate and GenerateTableTemplates against a real database: the
// data templates see, the table names on standard output, the log lines, and
// the files created, truncated or left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korvo/pg.h"
#include "korvo/template/template.h"
#include "tests/support/files.h"
#include "tests/support/pg_database.h"

namespace {

namespace fs = std::filesystem;

// invoice links to owner twice; "_id" gives a link with an empty destination;
// id, ownerid and Owner_ID give none.
constexpr char kSchema[] = R"sql(
  CREATE TABLE invoice (id serial PRIMARY KEY, owner_id integer,
                        main_owner_id integer, ownerid integer,
                        "Owner_ID" integer);
  CREATE TABLE owner (id serial PRIMARY KEY, name varchar(80));
  COMMENT ON COLUMN owner.name IS 'He said "hi" & <b>''yo''</b>';
  CREATE TABLE strange ("_id" integer);
)sql";

// What one call wrote to standard output and standard error.
struct Outcome {
  korvo::Error err;
  std::string out;
  std::string log;
};

class TemplateGenerateTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(testing::TempDir()) / "korvo_gen_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    db_ = korvo::Open("postgres", pg_.params());
  }
  void TearDown() override {
    db_.Close();
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << text;
    return Path(name);
  }
  static std::string ReadFile(const std::string& path) { return testsupport::ReadFile(path); }
  std::set<std::string> FilesIn(const fs::path& folder) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  Outcome Generate(const std::string& tpl, const std::string& output) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outcome run;
    run.err = korvo::GenerateTemplate(db_, tpl, output);
    run.log = testing::internal::GetCapturedStderr();
    run.out = testing::internal::GetCapturedStdout();
    return run;
  }
  Outcome GenerateTables(const std::string& tpl, const std::string& folder,
                         const std::string& extension) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outcome run;
    run.err = korvo::GenerateTableTemplates(db_, tpl, folder, extension);
    run.log = testing::internal::GetCapturedStderr();
    run.out = testing::internal::GetCapturedStdout();
    return run;
  }

  // One plain-log line with exactly this message.
  static void ExpectOneLogLine(const std::string& log, const std::string& message) {
    std::istringstream lines(log);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << "no log line";
    static const std::regex kStamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, kStamp, std::regex_constants::match_continuous)) << line;
    EXPECT_EQ(line.substr(m.length()), message);
    EXPECT_FALSE(std::getline(lines, line)) << "more lines: " << log;
  }

  testsupport::PgDatabase pg_;
  korvo::Db db_;
  fs::path dir_;
};

TEST_F(TemplateGenerateTest, WholeSchemaSeesTablesColumnsAndLinks) {
  pg_.Exec(kSchema);
  const std::string tpl = WriteFile("schema.tpl",
                                    "{{#Tbl}}{{Name}}:{{#Columns}} {{Name}}{{/Columns}}\n{{/Tbl}}"
                                    "{{#Lnk}}{{Source}}->[{{Destination}}]\n{{/Lnk}}");
  const Outcome run = Generate(tpl, Path("schema.txt"));
  ASSERT_FALSE(run.err) << run.err.text();
  EXPECT_EQ(run.out, "invoice\nowner\nstrange\n");
  EXPECT_EQ(run.log, "");
  EXPECT_EQ(ReadFile(Path("schema.txt")),
            "invoice: Owner_ID id main_owner_id owner_id ownerid\n"
            "owner: id name\n"
            "strange: _id\n"
            "invoice->[owner]\ninvoice->[owner]\nstrange->[]\n");
}

TEST_F(TemplateGenerateTest, SchemaWithoutIdColumnsHasNoLinks) {
  pg_.Exec("CREATE TABLE plain (id integer, ownerid integer, label text);");
  const std::string tpl = WriteFile("t.tpl", "{{#Tbl}}{{Name}}{{/Tbl}}[{{#Lnk}}L{{/Lnk}}]");
  const Outcome run = Generate(tpl, Path("out.txt"));
  ASSERT_FALSE(run.err) << run.err.text();
  EXPECT_EQ(ReadFile(Path("out.txt")), "plain[]");
}

TEST_F(TemplateGenerateTest, EmptySchemaRendersOnceButCreatesNoTableFiles) {
  const std::string tpl = WriteFile("t.tpl", "[{{#Tbl}}T{{/Tbl}}{{#Lnk}}L{{/Lnk}}]");
  const Outcome whole = Generate(tpl, Path("out.txt"));
  ASSERT_FALSE(whole.err) << whole.err.text();
  EXPECT_EQ(whole.out, "");
  EXPECT_EQ(ReadFile(Path("out.txt")), "[]");

  fs::create_directory(dir_ / "tables");
  const Outcome tables = GenerateTables(Path("no-such.tpl"), Path("tables"), "html");
  EXPECT_FALSE(tables.err) << tables.err.text();
  EXPECT_EQ(tables.out, "");
  EXPECT_EQ(tables.log, "");
  EXPECT_TRUE(FilesIn(dir_ / "tables").empty());
}

TEST_F(TemplateGenerateTest, CommentIsEscapedInTextAttributeAndScript) {
  pg_.Exec(kSchema);
  const std::string tpl =
      WriteFile("table.tpl",
                "{{#Column_name}}<p title=\"{{Description}}\">{{Description}}</p>\n"
                "<script>var d = '{{Description}}';</script>{{/Column_name}}");
  const Outcome run = GenerateTables(tpl, dir_.string(), "html");
  ASSERT_FALSE(run.err) << run.err.text();
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(Path("owner.html")),
            "<p title=\"varchar(80)|He said &quot;hi&quot; &amp; "
            "&lt;b&gt;&#39;yo&#39;&lt;/b&gt;\">varchar(80)|He said "
            "&quot;hi&quot; &amp; &lt;b&gt;&#39;yo&#39;&lt;/b&gt;</p>\n"
            "<script>var d = 'varchar(80)|He said \\x22hi\\x22 \\x26 "
            "\\x3cb\\x3e\\x27yo\\x27\\x3c/b\\x3e';</script>");
  EXPECT_EQ(ReadFile(Path("invoice.html")), "");
}

TEST_F(TemplateGenerateTest, MissingTemplateStillPrintsNamesAndCreatesNothing) {
  pg_.Exec(kSchema);
  const std::string tpl = Path("absent.tpl");
  const Outcome run = Generate(tpl, Path("out.html"));
  ASSERT_TRUE(run.err);
  EXPECT_EQ(run.err.text(), "open " + tpl + ": No such file or directory");
  // The names are printed although the template cannot be opened, so printing comes before reading
  // the template. The output file comes after both, which is why none is left behind.
  EXPECT_EQ(run.out, "invoice\nowner\nstrange\n");
  ExpectOneLogLine(run.log, run.err.text());
  EXPECT_FALSE(fs::exists(Path("out.html")));
}

TEST_F(TemplateGenerateTest, SyntaxErrorNamesFileAndFaultAndCreatesNothing) {
  pg_.Exec(kSchema);
  const std::string tpl = WriteFile("bad.tpl", "{{#Tbl}}{{Name}}");
  const std::string want = "template " + tpl + ": File ended before all sections were closed";

  const Outcome whole = Generate(tpl, Path("out.html"));
  ASSERT_TRUE(whole.err);
  EXPECT_EQ(whole.err.text(), want);
  ExpectOneLogLine(whole.log, want);
  EXPECT_FALSE(fs::exists(Path("out.html")));

  fs::create_directory(dir_ / "tables");
  const Outcome tables = GenerateTables(tpl, Path("tables"), "html");
  ASSERT_TRUE(tables.err);
  EXPECT_EQ(tables.err.text(), want);
  EXPECT_EQ(tables.out, "");
  ExpectOneLogLine(tables.log, want);
  EXPECT_TRUE(FilesIn(dir_ / "tables").empty());
}

TEST_F(TemplateGenerateTest, MissingFolderLogsCreateFileAndCreatesNothing) {
  pg_.Exec(kSchema);
  const std::string tpl = WriteFile("t.tpl", "{{Name}}");
  const std::string folder = Path("missing");

  const Outcome tables = GenerateTables(tpl, folder, "html");
  ASSERT_TRUE(tables.err);
  EXPECT_EQ(tables.err.text(), "open " + folder + "/invoice.html: No such file or directory");
  ExpectOneLogLine(tables.log, "create file:  " + tables.err.text());
  EXPECT_FALSE(fs::exists(folder));

  const Outcome whole = Generate(tpl, folder + "/out.html");
  ASSERT_TRUE(whole.err);
  ExpectOneLogLine(whole.log, "create file:  " + whole.err.text());
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(TemplateGenerateTest, OneFilePerTableAndEmptyExtensionEndsInDot) {
  pg_.Exec(kSchema);
  const std::string tpl = WriteFile("t.tpl", "{{Name}}{{#Columns}},{{Name}}{{/Columns}}");
  fs::create_directory(dir_ / "go");
  fs::create_directory(dir_ / "bare");

  const Outcome go = GenerateTables(tpl, Path("go"), "go");
  ASSERT_FALSE(go.err) << go.err.text();
  EXPECT_EQ(FilesIn(dir_ / "go"), (std::set<std::string>{"invoice.go", "owner.go", "strange.go"}));
  EXPECT_EQ(ReadFile(Path("go/owner.go")), "owner,id,name");

  const Outcome bare = GenerateTables(tpl, Path("bare"), "");
  ASSERT_FALSE(bare.err) << bare.err.text();
  EXPECT_EQ(FilesIn(dir_ / "bare"), (std::set<std::string>{"invoice.", "owner.", "strange."}));
  EXPECT_EQ(ReadFile(Path("bare/strange.")), "strange,_id");
}

TEST_F(TemplateGenerateTest, ExistingLongerOutputIsTruncated) {
  pg_.Exec(kSchema);
  const std::string tpl = WriteFile("t.tpl", "{{Name}}");
  // Much longer than the new content: without truncation, owner.txt would hold "owner" followed by
  // 4091 leftover characters.
  const std::string old(4096, 'x');
  WriteFile("owner.txt", old);
  WriteFile("whole.txt", old);

  const Outcome tables = GenerateTables(tpl, dir_.string(), "txt");
  ASSERT_FALSE(tables.err) << tables.err.text();
  EXPECT_EQ(ReadFile(Path("owner.txt")), "owner");

  const Outcome whole = Generate(WriteFile("w.tpl", "short"), Path("whole.txt"));
  ASSERT_FALSE(whole.err) << whole.err.text();
  EXPECT_EQ(ReadFile(Path("whole.txt")), "short");
}

TEST_F(TemplateGenerateTest, NewOutputFileModeIs0666LessUmask) {
  pg_.Exec("CREATE TABLE t (id integer);");
  const std::string tpl = WriteFile("t.tpl", "x");
  // The umask belongs to the whole process. It is put back before the first assertion, because a
  // fatal one returns from the test and would leave the mask in force for later tests.
  const mode_t previous = ::umask(027);
  const Outcome whole = Generate(tpl, Path("whole.txt"));
  const Outcome tables = GenerateTables(tpl, dir_.string(), "txt");
  ::umask(previous);
  ASSERT_FALSE(whole.err) << whole.err.text();
  ASSERT_FALSE(tables.err) << tables.err.text();
  for (const std::string name : {"whole.txt", "t.txt"}) {
    struct stat st {};
    ASSERT_EQ(::stat(Path(name).c_str(), &st), 0) << name;
    // 0666 without the bits of 027 is 0640. The mask 07777 drops the file type bits that st_mode
    // also carries.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
  }
}

TEST_F(TemplateGenerateTest, TemplateChangedBetweenCallsIsReadAgain) {
  pg_.Exec("CREATE TABLE t (id integer);");
  const std::string tpl = WriteFile("t.tpl", "one {{#Tbl}}{{Name}}{{/Tbl}}");
  ASSERT_FALSE(Generate(tpl, Path("a.txt")).err);
  // The new text has the same path and the same length as the old one, so neither would reveal the
  // change; the second call has to read the file again.
  WriteFile("t.tpl", "two {{#Tbl}}{{Name}}{{/Tbl}}");
  ASSERT_FALSE(Generate(tpl, Path("b.txt")).err);
  EXPECT_EQ(ReadFile(Path("a.txt")), "one t");
  EXPECT_EQ(ReadFile(Path("b.txt")), "two t");
}

TEST_F(TemplateGenerateTest, SchemaFailureStopsBeforeAnyOutput) {
  // An upper-case table name cannot be described, so the schema fails whole.
  pg_.Exec("CREATE TABLE \"Mixed\" (id integer);");
  const std::string tpl = WriteFile("t.tpl", "x");
  const Outcome whole = Generate(tpl, Path("out.txt"));
  EXPECT_TRUE(whole.err);
  // The schema is read before any name is printed, so its failure leaves standard output empty.
  EXPECT_EQ(whole.out, "");
  // Only looks for the text somewhere in the log, since a failed description is logged at more
  // than one level and the line count is not the point here.
  EXPECT_NE(whole.log.find(whole.err.text()), std::string::npos) << whole.log;
  EXPECT_FALSE(fs::exists(Path("out.txt")));

  const Outcome tables = GenerateTables(tpl, dir_.string(), "txt");
  EXPECT_TRUE(tables.err);
  // Checked under the table's real spelling, the name its file would have had.
  EXPECT_FALSE(fs::exists(Path("Mixed.txt")));
}

}  // namespace

namespace {

// The two example templates shipped with the sources render over a schema.
TEST_F(TemplateGenerateTest, ShippedExamplesRender) {
  pg_.Exec(kSchema);
  const std::string examples = std::string(KORVO_SOURCE_DIR) + "/examples/templates/";
  const std::string escaped =
      "varchar(80)|He said &quot;hi&quot; &amp; &lt;b&gt;&#39;yo&#39;&lt;/b&gt;";

  const Outcome whole = Generate(examples + "schema.html.tpl", Path("schema.html"));
  ASSERT_FALSE(whole.err) << whole.err.text();
  const std::string schema = ReadFile(Path("schema.html"));
  EXPECT_NE(schema.find("<td>name</td><td>" + escaped + "</td>"), std::string::npos) << schema;
  EXPECT_NE(schema.find("<li>invoice &rarr; <a href=\"#owner\">owner</a></li>"), std::string::npos)
      << schema;
  EXPECT_NE(schema.find("var tables = [\"invoice\", \"owner\", \"strange\"];"), std::string::npos)
      << schema;

  fs::create_directory(dir_ / "out");
  const Outcome tables = GenerateTables(examples + "table.html.tpl", Path("out"), "html");
  ASSERT_FALSE(tables.err) << tables.err.text();
  EXPECT_EQ(FilesIn(dir_ / "out"),
            (std::set<std::string>{"invoice.html", "owner.html", "strange.html"}));
  const std::string owner = ReadFile(Path("out/owner.html"));
  EXPECT_NE(owner.find("<dd title=\"" + escaped + "\">" + escaped + "</dd>"), std::string::npos)
      << owner;
  EXPECT_NE(owner.find("columns: [\"id\", \"name\"]"), std::string::npos) << owner;
}

}  // namespace
