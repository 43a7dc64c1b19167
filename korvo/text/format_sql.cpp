#include <string>

#include "json/writer.h"
#include "korvo/text/text_internal.h"

namespace korvo {
namespace {

// The column's type: the description before its comment.
std::string_view TypeOf(std::string_view datatype) {
  return datatype.substr(0, datatype.find('|'));
}

// One element of PostgreSQL's array input syntax: every value double-quoted
// with '"' and '\' escaped, so that blanks, commas, braces and the word NULL
// stay text.
void AppendArrayItem(std::string& out, const Value& item) {
  if (item.is_null()) {
    out.append("NULL");
    return;
  }
  if (const boost::json::array* list = item.if_array()) {
    out.push_back('{');
    for (size_t i = 0; i < list->size(); ++i) {
      if (i > 0) out.push_back(',');
      AppendArrayItem(out, (*list)[i]);
    }
    out.push_back('}');
    return;
  }
  // An object in a list is most likely meant for a json[] column.
  std::string text = item.is_object() ? jsonio::Write(item) : TextForm(item);
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

std::string FormatForSQL(std::string_view datatype, const Value& value,
                         std::string_view json_text) {
  if (value.is_null()) return "NULL";
  std::string_view type = TypeOf(datatype);
  if ((type == "json" || type == "jsonb") && !value.is_string()) {
    // A string keeps the rules below: it holds JSON text of its own.
    return Quote(json_text.empty() ? jsonio::Write(value) : std::string(json_text));
  }
  if (type == "ARRAY" && value.is_array()) {
    std::string literal;
    AppendArrayItem(literal, value);
    return Quote(literal);
  }

  std::string text = TextForm(value);
  bool is_char = datatype.find("char") != std::string_view::npos;
  if (!is_char && text.empty()) return "NULL";
  if (is_char || datatype.find("date") != std::string_view::npos) {
    return Quote(text);
  }
  if (internal::IsPlainNumber(text)) return text;
  return Quote(text);
}

}  // namespace korvo
