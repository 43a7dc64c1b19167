// The data that templates see, as ctemplate dictionaries.
//
// A whole-schema template sees:
//   {{#Tbl}}        once per table, in schema order (none: shown zero times)
//     {{Name}}        the table's name
//     {{#Columns}}    once per column, in ascending order of column names
//       {{Name}}        the column's name
//       {{Description}} its description string (type, then "|" and comment)
//     {{Column_N}}    the description of the table's column N, and
//     {{#Column_N}}   a section shown once (with Name and Description) when
//                     the table has a column N; only for names made of ASCII
//                     letters, digits and "_"
//   {{#Lnk}}        once per link, in the order buildLinks gives
//     {{Source}} {{Destination}}
// A per-table template sees what one Tbl entry holds, at its top level.
#ifndef KORVO_TEMPLATE_DATA_INTERNAL_H_
#define KORVO_TEMPLATE_DATA_INTERNAL_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvo/pg.h"
#include "korvo/template/template.h"
#include "korvo/template/engine_internal.h"

namespace korvo::tpl {

// What a whole-schema template receives. A null list is an absent one.
struct TemplateData {
  const std::vector<TableInfo>* Tbl = nullptr;
  const std::vector<Link>* Lnk = nullptr;
};

// True when "Column_" + name is a marker name the engine accepts.
bool IsMarkerName(std::string_view name);

// The template expanded over the whole-schema data or over one table.
[[nodiscard]] base::Result<std::string> Render(const ParsedTemplate& parsed,
                                               const TemplateData& data);
[[nodiscard]] base::Result<std::string> Render(const ParsedTemplate& parsed,
                                               const TableInfo& table);

}  // namespace korvo::tpl

#endif  // KORVO_TEMPLATE_DATA_INTERNAL_H_
