// korvo/template: template generation over a database's schema (target
// korvo_template, the only part of the library that needs ctemplate; the
// command-line tool links it, the service does not). It defines
// Db::GenerateTemplate and Db::GenerateTableTemplates, declared with the
// handle in korvo/pg.h, and the links between tables that whole-schema
// templates see.
#ifndef KORVO_TEMPLATE_TEMPLATE_H_
#define KORVO_TEMPLATE_TEMPLATE_H_

#include <string>
#include <vector>

#include "korvo/pg.h"

namespace korvo {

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
