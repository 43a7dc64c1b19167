// Contextual escaping is always on for HTML: every inserted value is escaped
// for the place where it stands, whatever pragma the template carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvo/pg.h"
#include "korvo/template/data_internal.h"
#include "korvo/template/engine_internal.h"

namespace {

// Puts one awkward value into many places of an HTML template and compares the result with the
// escaping that belongs to each place. The value has both kinds of quote, an ampersand, angle
// brackets and a slash, so the different escapings leave different traces. RenderComment stores it
// as the description of column c and does the parsing and rendering; tests that need other values
// build their own table.
constexpr char kComment[] = "He said \"hi\" & <b>'yo'</b>";

std::string RenderComment(const std::string& text) {
  korvo::TableInfo table;
  table.Name = "owner";
  table.Columns = korvo::ColumnMap{{"c", kComment}};
  auto [parsed, parse_err] = korvo::tpl::ParsedTemplate::FromText("escape.tpl", text);
  EXPECT_FALSE(parse_err) << parse_err.text();
  if (!parsed) return "<parse failed>";
  auto [out, err] = korvo::tpl::Render(*parsed, table);
  EXPECT_FALSE(err) << err.text();
  return out;
}

TEST(TemplateEscapeTest, EachContextGetsItsOwnEscaping) {
  struct Case {
    std::string context;
    std::string tpl;
    std::string want;
  };
  const std::string html = "He said &quot;hi&quot; &amp; &lt;b&gt;&#39;yo&#39;&lt;/b&gt;";
  const std::string js = "He said \\x22hi\\x22 \\x26 \\x3cb\\x3e\\x27yo\\x27\\x3c/b\\x3e";
  const std::vector<Case> cases = {
      {"element text", "<p>{{Column_c}}</p>", "<p>" + html + "</p>"},
      {"quoted attribute", "<p title=\"{{Column_c}}\">", "<p title=\"" + html + "\">"},
      {"single-quoted attribute", "<p title='{{Column_c}}'>", "<p title='" + html + "'>"},
      {"html comment", "<!-- {{Column_c}} -->", "<!-- " + html + " -->"},
      {"script string", "<script>var c = \"{{Column_c}}\";</script>",
       "<script>var c = \"" + js + "\";</script>"},
      {"event handler string", "<a onclick=\"f('{{Column_c}}')\">",
       "<a onclick=\"f('" + js + "')\">"},
      {"script number", "<script>var n = {{Column_c}};</script>", "<script>var n = null;</script>"},
      {"style", "<style>p { color: {{Column_c}}; }</style>",
       "<style>p { color: He said hi  byob; }</style>"},
      {"url query", "<a href=\"/find?q={{Column_c}}\">", "<a href=\"/find?q=" + html + "\">"},
      {"description text", "{{#Columns}}{{Description}}{{/Columns}}", html},
      {"section by name", "{{#Column_c}}{{Description}}{{/Column_c}}", html},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RenderComment(c.tpl), c.want) << c.context;
  }
}

TEST(TemplateEscapeTest, UrlAtStartOfAttributeRefusesUnsafeSchemes) {
  korvo::TableInfo table;
  table.Name = "t";
  table.Columns =
      korvo::ColumnMap{{"bad", "javascript:alert(1)"}, {"good", "https://example.com/a?b=1&c=2"}};
  auto [parsed, parse_err] = korvo::tpl::ParsedTemplate::FromText(
      "url.tpl", "<a href=\"{{Column_bad}}\"></a><a href=\"{{Column_good}}\"></a>");
  ASSERT_FALSE(parse_err) << parse_err.text();
  auto [out, err] = korvo::tpl::Render(*parsed, table);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(out, "<a href=\"#\"></a><a href=\"https://example.com/a?b=1&amp;c=2\"></a>");
}

TEST(TemplateEscapeTest, TemplatesOwnPragmaCannotTurnHtmlEscapingOff) {
  // The file asks for JavaScript escaping at its top; HTML applies anyway.
  EXPECT_EQ(RenderComment("{{%AUTOESCAPE context=\"JAVASCRIPT\"}}<p>{{Column_c}}</p>"),
            "<p>He said &quot;hi&quot; &amp; &lt;b&gt;&#39;yo&#39;&lt;/b&gt;</p>");
  EXPECT_EQ(RenderComment("{{%AUTOESCAPE context=\"HTML\"}}\n{{Column_c}}"),
            "\nHe said &quot;hi&quot; &amp; &lt;b&gt;&#39;yo&#39;&lt;/b&gt;");
}

TEST(TemplateEscapeTest, TableNameIsEscapedToo) {
  korvo::TableInfo table;
  table.Name = "a&b";
  auto [parsed, parse_err] =
      korvo::tpl::ParsedTemplate::FromText("name.tpl", "<h1 id=\"{{Name}}\">{{Name}}</h1>");
  ASSERT_FALSE(parse_err) << parse_err.text();
  auto [out, err] = korvo::tpl::Render(*parsed, table);
  ASSERT_FALSE(err) << err.text();
  // The same value is escaped alike inside the quoted attribute and as element text.
  EXPECT_EQ(out, "<h1 id=\"a&amp;b\">a&amp;b</h1>");
}

}  // namespace
