#include "korvo/template/data_internal.h"

#include <ctemplate/template.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo::tpl {
namespace {

void fillTable(const TableInfo& table, ctemplate::TemplateDictionary* dict) {
  dict->SetValue("Name", table.Name);
  if (!table.Columns) return;
  // ColumnMap is ordered by name, which is the order the Columns walk needs.
  for (const auto& [name, description] : *table.Columns) {
    ctemplate::TemplateDictionary* column = dict->AddSectionDictionary("Columns");
    column->SetValue("Name", name);
    column->SetValue("Description", description);
    if (!IsMarkerName(name)) continue;
    const std::string marker = "Column_" + name;
    dict->SetValue(marker, description);
    ctemplate::TemplateDictionary* by_name = dict->AddSectionDictionary(marker);
    by_name->SetValue("Name", name);
    by_name->SetValue("Description", description);
  }
}

}  // namespace

bool IsMarkerName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ascii_alnum =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ascii_alnum && c != '_') return false;
  }
  return true;
}

base::Result<std::string> Render(const ParsedTemplate& parsed, const TemplateData& data) {
  ctemplate::TemplateDictionary dict("TemplateData");
  if (data.Tbl != nullptr) {
    for (const TableInfo& table : *data.Tbl) {
      fillTable(table, dict.AddSectionDictionary("Tbl"));
    }
  }
  if (data.Lnk != nullptr) {
    for (const Link& link : *data.Lnk) {
      ctemplate::TemplateDictionary* entry = dict.AddSectionDictionary("Lnk");
      entry->SetValue("Source", link.Source);
      entry->SetValue("Destination", link.Destination);
    }
  }
  return parsed.Expand(dict);
}

base::Result<std::string> Render(const ParsedTemplate& parsed, const TableInfo& table) {
  ctemplate::TemplateDictionary dict("TableInfo");
  fillTable(table, &dict);
  return parsed.Expand(dict);
}

}  // namespace korvo::tpl
