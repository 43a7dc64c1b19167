// korvo/template: template generation over a database's schema (target
// korvo_template, the only part of the library that needs ctemplate; the
// command-line tool links it, the service does not): generation over a
// handle of korvo/pg.h, and the links between tables that whole-schema
// templates see.
#ifndef KORVO_TEMPLATE_TEMPLATE_H_
#define KORVO_TEMPLATE_TEMPLATE_H_

#include <string>
#include <vector>

#include "korvo/pg.h"

namespace korvo {

// Template generation over the schema (ctemplate, HTML auto-escaping).
// GenerateTemplate writes the name of every table it read as a line on
// standard output.
[[nodiscard]] Error GenerateTemplate(Db& db, const std::string& templateFilename,
                                     const std::string& generatedFilename);
[[nodiscard]] Error GenerateTableTemplates(Db& db, const std::string& templateFilename,
                                           const std::string& outputFolder,
                                           const std::string& extension);

// A reference from one table to another, derived from a column name ending in
// "_id".
struct Link {
  std::string Source;
  std::string Destination;
};

// Links for every column of every table whose name ends in "_id", table by
// table in the given order. Pure; GenerateTemplate writes the tables' names.
std::vector<Link> buildLinks(const std::vector<TableInfo>& tables);

}  // namespace korvo

#endif  // KORVO_TEMPLATE_TEMPLATE_H_
