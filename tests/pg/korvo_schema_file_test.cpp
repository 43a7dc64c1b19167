// Schema files against a real server: SaveSchema, ImportSchema and
// ClearImportSchema of Db.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvo/pg.h"
#include "korvo/schema/schema.h"
#include "tests/support/files.h"
#include "tests/support/pg_database.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace fs = std::filesystem;

// The tables behind tests/fixtures/schema/saved.json.
constexpr char kFixtureSchema[] =
    "CREATE TYPE mood AS ENUM ('ok', 'bad');"
    "CREATE TABLE items (id serial primary key, label varchar(80), code char(2),"
    " price numeric, note text, \"Zeta\" integer, created timestamp);"
    "COMMENT ON COLUMN items.id IS 'the key';"
    "COMMENT ON COLUMN items.label IS 'Label <b> & \"q\"';"
    "COMMENT ON COLUMN items.note IS E'line1\\nline2 caf\\u00e9 \\u2028 a|b';"
    "CREATE TABLE empty ();"
    "CREATE VIEW item_labels AS SELECT id, label FROM items;"
    "CREATE TABLE moods (id serial, feeling mood);"
    "CREATE TABLE tagged (id serial, tags integer[]);";

size_t Count(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    ++n;
  }
  return n;
}

// One log line per failing table, naming it, and an error naming them all.
void ExpectFailedTables(const std::string& log, const korvo::Error& err,
                        const std::vector<std::string>& names) {
  ASSERT_TRUE(err);
  EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), '\n')), names.size()) << log;
  for (const std::string& name : names) {
    std::string quoted = "\"" + name + "\"";
    EXPECT_EQ(Count(log, "table " + quoted + ": "), 1u) << log;
    EXPECT_NE(err.text().find(quoted), std::string::npos) << err.text();
  }
  EXPECT_NE(err.text().find("(" + std::to_string(names.size()) + " of "), std::string::npos)
      << err.text();
}

class SchemaFileTest : public ::testing::Test {
 protected:
  SchemaFileTest() : db_(korvo::Open("postgres", pg_.params())) {
    std::string pattern = (fs::temp_directory_path() / "korvo-schema-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  ~SchemaFileTest() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Returns the path so that a test can write the file and use it in one expression.
  std::string File(const std::string& name, const std::string& text) const {
    WriteFile(Path(name), text);
    return Path(name);
  }
  // Takes the database as an argument because the round trip also looks into a second one.
  // information_schema.tables lists views too.
  std::vector<std::string> Tables(const testsupport::PgDatabase& pg) const {
    return pg.Column(
        "SELECT table_name FROM information_schema.tables "
        "WHERE table_schema = 'public' ORDER BY table_name");
  }

  // Must stay declared before db_, which the constructor opens with pg_.params().
  testsupport::PgDatabase pg_;
  korvo::Db db_;
  fs::path dir_;
};

TEST_F(SchemaFileTest, SavedFileMatchesTheFixtureByteForByte) {
  pg_.Exec(kFixtureSchema);
  korvo::Error err = korvo::SaveSchema(db_, Path("schema.json"));
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(ReadFile(Path("schema.json")),
            ReadFile(KORVO_SOURCE_DIR "/tests/fixtures/schema/saved.json"));
}

TEST_F(SchemaFileTest, NoTablesSavesNull) {
  testing::internal::CaptureStderr();
  korvo::Error err = korvo::SaveSchema(db_, Path("schema.json"));
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(ReadFile(Path("schema.json")), "null");
  EXPECT_EQ(log, "");
}

TEST_F(SchemaFileTest, SaveOverALongerFileKeepsItsMode) {
  pg_.Exec("CREATE TABLE t (x int)");
  std::string path = File("schema.json", std::string(10000, '#'));
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  korvo::Error err = korvo::SaveSchema(db_, path);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(ReadFile(path),
            "[\n {\n  \"name\": \"t\",\n  \"columns\": {\n   \"x\": \"integer\"\n  }\n }\n]");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SchemaFileTest, SaveIntoAMissingFolderFails) {
  std::string path = Path("missing/schema.json");
  testing::internal::CaptureStderr();
  korvo::Error err = korvo::SaveSchema(db_, path);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find(path), std::string::npos) << err.text();
  EXPECT_EQ(Count(log, err.text()), 1u) << log;
  EXPECT_FALSE(fs::exists(Path("missing")));
}

TEST_F(SchemaFileTest, FailedListingLeavesTheFileAlone) {
  pg_.Exec("CREATE TABLE \"Upper\" (x int)");
  std::string path = File("schema.json", "old content");
  korvo::Error err = korvo::SaveSchema(db_, path);
  ASSERT_TRUE(err);
  EXPECT_EQ(ReadFile(path), "old content");
}

TEST_F(SchemaFileTest, RoundTripIntoAnEmptyDatabase) {
  pg_.Exec(kFixtureSchema);
  ASSERT_FALSE(korvo::SaveSchema(db_, Path("schema.json")));

  testsupport::PgDatabase target;
  target.Exec("CREATE TABLE keep_me (x int)");
  korvo::Db into = korvo::Open("postgres", target.params());
  testing::internal::CaptureStderr();
  korvo::Error err = korvo::ImportSchema(into, Path("schema.json"));
  std::string log = testing::internal::GetCapturedStderr();

  // The enum and array columns are listed by kind only, which no column
  // definition accepts; the other tables are still created.
  ExpectFailedTables(log, err, {"moods", "tagged"});
  EXPECT_NE(log.find("table \"tagged\": ERROR:  syntax error at or near \"ARRAY\""),
            std::string::npos)
      << log;
  EXPECT_EQ(err.text(), "not created: \"moods\", \"tagged\" (2 of 5 tables)");
  EXPECT_EQ(Tables(target), (std::vector<std::string>{"empty", "item_labels", "items", "keep_me"}));
  auto [tables, schema_err] = korvo::GetSchema(into);
  ASSERT_FALSE(schema_err) << schema_err.text();
  ASSERT_EQ(tables->size(), 4u);
  EXPECT_EQ((*tables)[0].Columns, korvo::ColumnMap{});
  EXPECT_EQ((*tables)[1].Columns, (korvo::ColumnMap{{"id", "integer"}, {"label", "varchar(80)"}}));
  // Unquoted names fold to lower case; the comment stops at its "|".
  EXPECT_EQ((*tables)[2].Columns,
            (korvo::ColumnMap{{"code", "char(2)"},
                              {"created", "timestamp without time zone"},
                              {"id", "integer|the key"},
                              {"label", "varchar(80)|Label <b> & \"q\""},
                              {"note", "text|line1\nline2 caf\xc3\xa9 \xe2\x80\xa8 a"},
                              {"price", "numeric"},
                              {"zeta", "integer"}}));
  // Every id is a serial primary key, the view's included.
  EXPECT_EQ(target.Column("SELECT table_name || ' ' || column_default FROM "
                          "information_schema.columns WHERE column_name = 'id' "
                          "ORDER BY table_name"),
            (std::vector<std::string>{"item_labels nextval('item_labels_id_seq'::regclass)",
                                      "items nextval('items_id_seq'::regclass)"}));

  // Clearing with the same file drops exactly its tables.
  testing::internal::CaptureStderr();
  err = korvo::ClearImportSchema(into, Path("schema.json"));
  log = testing::internal::GetCapturedStderr();
  ExpectFailedTables(log, err, {"moods", "tagged"});  // never created
  EXPECT_EQ(Tables(target), std::vector<std::string>{"keep_me"});
}

TEST_F(SchemaFileTest, FilesThatDescribeNoTables) {
  for (const char* text : {"", "\n", "null", "[]", "{\"name\":\"t\"}", "\"t\""}) {
    SCOPED_TRACE(text);
    std::string path = File("schema.json", text);
    testing::internal::CaptureStderr();
    korvo::Error import_err = korvo::ImportSchema(db_, path);
    korvo::Error clear_err = korvo::ClearImportSchema(db_, path);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(import_err) << import_err.text();
    EXPECT_FALSE(clear_err) << clear_err.text();
    EXPECT_EQ(log, "");
    EXPECT_TRUE(Tables(pg_).empty());
  }
}

TEST_F(SchemaFileTest, UnreadableFilesFailWithOneLogLine) {
  pg_.Exec("CREATE TABLE t (x int)");
  struct Case {
    const char* label;
    std::string path;
  };
  fs::create_directory(Path("folder"));
  for (const Case& c :
       std::vector<Case>{{"missing", Path("missing.json")},
                         {"not JSON", File("bad.json", "[{\"name\": \"t\"},")},
                         {"not JSON after a table", File("bad2.json", "[{\"name\": \"t\"}] [")},
                         {"a folder", Path("folder")}}) {
    SCOPED_TRACE(c.label);
    for (bool clear : {false, true}) {
      testing::internal::CaptureStderr();
      korvo::Error err =
          clear ? korvo::ClearImportSchema(db_, c.path) : korvo::ImportSchema(db_, c.path);
      std::string log = testing::internal::GetCapturedStderr();
      ASSERT_TRUE(err);
      EXPECT_NE(err.text().find(c.path), std::string::npos) << err.text();
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
      EXPECT_EQ(Count(log, err.text()), 1u) << log;
      EXPECT_EQ(Tables(pg_), std::vector<std::string>{"t"});
    }
  }
}

TEST_F(SchemaFileTest, WrongShapesAreSkippedAndTheImportGoesOn) {
  std::string path = File("schema.json",
                          "[{\"name\": \"plain\"},"
                          " 5,"
                          " {\"name\": \"listcols\", \"columns\": [\"x\"]},"
                          " {\"NAME\": \"upper\", \"COLUMNS\": {\"y\": \"text|c\"}, \"other\": 1},"
                          " {\"name\": \"badcol\", \"columns\": {\"x\": 5}},"
                          " {\"name\": \"last\", \"columns\": {}}]");
  testing::internal::CaptureStderr();
  korvo::Error err = korvo::ImportSchema(db_, path);
  std::string log = testing::internal::GetCapturedStderr();
  // The element 5 gives a table without a name; a column without a type
  // makes no column definition.
  ExpectFailedTables(log, err, {"", "badcol"});
  EXPECT_EQ(Tables(pg_), (std::vector<std::string>{"last", "listcols", "plain", "upper"}));
  EXPECT_EQ(pg_.Scalar("SELECT col_description('upper'::regclass, 1)"), "c");
  EXPECT_EQ(pg_.Scalar("SELECT count(*) FROM information_schema.columns "
                       "WHERE table_name IN ('plain', 'listcols', 'last')"),
            "0");
}

TEST_F(SchemaFileTest, DuplicateTableNames) {
  std::string path = File("schema.json",
                          "[{\"name\": \"dup\", \"columns\": {\"a\": \"text\"}},"
                          " {\"name\": \"dup\", \"columns\": {\"b\": \"text\"}},"
                          " {\"name\": \"after\"}]");
  testing::internal::CaptureStderr();
  korvo::Error err = korvo::ImportSchema(db_, path);
  std::string log = testing::internal::GetCapturedStderr();
  ExpectFailedTables(log, err, {"dup"});
  EXPECT_EQ(Tables(pg_), (std::vector<std::string>{"after", "dup"}));
  EXPECT_EQ(pg_.Column("SELECT column_name FROM information_schema.columns "
                       "WHERE table_name = 'dup'"),
            std::vector<std::string>{"a"});
}

TEST_F(SchemaFileTest, DependedOnTableFailsToDropAndStays) {
  pg_.Exec(
      "CREATE TABLE parent (id serial primary key);"
      "CREATE TABLE child (id serial, parent_id int REFERENCES parent(id));"
      "CREATE SEQUENCE sq_child; CREATE SEQUENCE sq_parent;");
  std::string path = File("schema.json", "[{\"name\": \"parent\"}, {\"name\": \"child\"}]");
  testing::internal::CaptureStderr();
  korvo::Error err = korvo::ClearImportSchema(db_, path);
  std::string log = testing::internal::GetCapturedStderr();
  ExpectFailedTables(log, err, {"parent"});
  EXPECT_EQ(Tables(pg_), std::vector<std::string>{"parent"});
  // The failed drop leaves parent's sequence; child's went with it.
  EXPECT_EQ(pg_.Column("SELECT sequence_name FROM information_schema.sequences "
                       "ORDER BY sequence_name"),
            (std::vector<std::string>{"parent_id_seq", "sq_parent"}));
}

}  // namespace
