// The data templates see: Tbl, Lnk, Name, Columns (Name, Description) and
// Column_<name>, as repeated sections and variables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvo/pg.h"
#include "korvo/template/data_internal.h"
#include "korvo/template/engine_internal.h"

namespace {

// Renders short template texts against hand-built tables and compares the complete output, so that
// order, separators and white space are pinned along with the values. MakeTable fills the tables,
// and RenderText parses a text and renders it with either a TemplateData for a whole schema or a
// single TableInfo. TemplateData takes pointers to the test's own vectors, which therefore have to
// live until the rendering is done. The tests share no state.
korvo::TableInfo MakeTable(std::string name, korvo::ColumnMap columns) {
  korvo::TableInfo table;
  table.Name = std::move(name);
  table.Columns = std::move(columns);
  return table;
}

// A failed parse is recorded without stopping the test, since ASSERT macros cannot be used in a
// function that returns a value. The placeholder text then makes the caller's comparison fail as
// well, and the missing template is not dereferenced.
template <typename Data>
std::string RenderText(const std::string& text, const Data& data) {
  auto [parsed, parse_err] = korvo::tpl::ParsedTemplate::FromText("data.tpl", text);
  EXPECT_FALSE(parse_err) << parse_err.text();
  if (!parsed) return "<parse failed>";
  auto [out, err] = korvo::tpl::Render(*parsed, data);
  EXPECT_FALSE(err) << err.text();
  return out;
}

TEST(TemplateDataTest, WholeSchemaWalksTablesColumnsAndLinksInOrder) {
  const std::vector<korvo::TableInfo> tables = {
      MakeTable("invoice",
                {{"owner_id", "integer"}, {"id", "integer"}, {"amount", "numeric|in cents"}}),
      MakeTable("owner", {{"id", "integer"}}),
  };
  const std::vector<korvo::Link> links = {{"invoice", "owner"}, {"invoice", "client"}};
  const std::string out = RenderText(
      "{{#Tbl}}{{Name}}:{{#Columns}} {{Name}}={{Description}}{{/Columns}}\n"
      "{{/Tbl}}{{#Lnk}}{{Source}}->{{Destination}}\n{{/Lnk}}",
      korvo::tpl::TemplateData{&tables, &links});
  EXPECT_EQ(out,
            "invoice: amount=numeric|in cents id=integer owner_id=integer\n"
            "owner: id=integer\n"
            "invoice->owner\ninvoice->client\n");
}

TEST(TemplateDataTest, AbsentListsAreSectionsShownZeroTimes) {
  const std::string text = "[{{#Tbl}}T{{/Tbl}}|{{#Lnk}}L{{/Lnk}}]";
  EXPECT_EQ(RenderText(text, korvo::tpl::TemplateData{}), "[|]");
  // An empty column map does not hide the table itself, so Tbl is still shown once.
  const std::vector<korvo::TableInfo> tables = {MakeTable("a", {})};
  EXPECT_EQ(RenderText(text, korvo::tpl::TemplateData{&tables, nullptr}), "[T|]");
}

TEST(TemplateDataTest, ColumnReachableByItsName) {
  const korvo::TableInfo table =
      MakeTable("owner", {{"id", "integer"}, {"e_mail2", "varchar(80)|Mail"}});
  // An unknown column is no error; it leaves nothing between the last slash and the dot.
  EXPECT_EQ(RenderText("{{Column_e_mail2}}/{{Column_id}}/{{Column_missing}}.", table),
            "varchar(80)|Mail/integer/.");
  EXPECT_EQ(RenderText("{{#Column_id}}has {{Name}} {{Description}}{{/Column_id}}"
                       "{{#Column_missing}}never{{/Column_missing}}",
                       table),
            "has id integer");
}

TEST(TemplateDataTest, NamesThatAreNoMarkerNamesOnlyInColumns) {
  const korvo::TableInfo table = MakeTable(
      "t", {{"Ünïcode", "text"}, {"with space", "text"}, {"dash-ed", "text"}, {"ok", "text"}});
  EXPECT_EQ(RenderText("{{#Columns}}[{{Name}}]{{/Columns}} {{Column_ok}}", table),
            "[dash-ed][ok][with space][Ünïcode] text");
  EXPECT_TRUE(korvo::tpl::IsMarkerName("a_B_9"));
  EXPECT_TRUE(korvo::tpl::IsMarkerName("9lives"));
  EXPECT_FALSE(korvo::tpl::IsMarkerName(""));
  EXPECT_FALSE(korvo::tpl::IsMarkerName("with space"));
  EXPECT_FALSE(korvo::tpl::IsMarkerName("dash-ed"));
  EXPECT_FALSE(korvo::tpl::IsMarkerName("Ünïcode"));
}

TEST(TemplateDataTest, ColumnNamedSeparatorDoesNotDisturbSeparators) {
  const korvo::TableInfo table =
      MakeTable("t", {{"a", "text"}, {"b", "text"}, {"separator", "text"}});
  // The separator section is shown between repetitions without being filled by the data, so three
  // columns give two commas. The third column's own marker would be Column_separator, which
  // differs from Columns_separator by one letter.
  EXPECT_EQ(RenderText("{{#Columns}}{{Name}}{{#Columns_separator}}, "
                       "{{/Columns_separator}}{{/Columns}}",
                       table),
            "a, b, separator");
}

TEST(TemplateDataTest, PerTableTemplateSeesOneTableAtTheTop) {
  const korvo::TableInfo table = MakeTable("owner", {{"id", "integer"}});
  EXPECT_EQ(RenderText("{{Name}}{{#Columns}} {{Name}}{{/Columns}}"
                       "{{#Tbl}}no Tbl here{{/Tbl}}",
                       table),
            "owner id");
  korvo::TableInfo undescribed;
  undescribed.Name = "plain";
  EXPECT_EQ(RenderText("{{Name}}[{{#Columns}}c{{/Columns}}]", undescribed), "plain[]");
}

TEST(TemplateDataTest, TemplateTextIsKeptAsWritten) {
  const korvo::TableInfo table = MakeTable("t", {{"a", "text"}});
  // The line breaks around section markers stay: the text up to the marker ends in two, the
  // section adds one before and one after "  a", and the last follows the closing marker.
  EXPECT_EQ(RenderText("  line one\n\n{{#Columns}}\n  {{Name}}\n{{/Columns}}\n", table),
            "  line one\n\n\n  a\n\n");
}

}  // namespace
