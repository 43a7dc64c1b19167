/*
 * Turns table descriptions into create table and COMMENT ON COLUMN statements. A column's
 * description packs its type and an optional comment, split at "|": CreateTable uses the first
 * part and CreateTableComments the second.
 */
#include "korvo/schema/sql_internal.h"

namespace korvo::schemasql {

// Without a "|" find gives npos and the whole description is the type. "int|age|x" gives "int".
std::string_view DescriptionType(std::string_view description) {
  return description.substr(0, description.find('|'));
}

// "int|age|x" gives "age"; text after a second "|" is ignored. On false *comment keeps its old
// value.
bool DescriptionComment(std::string_view description, std::string* comment) {
  size_t first = description.find('|');
  if (first == std::string_view::npos) return false;
  std::string_view rest = description.substr(first + 1);
  *comment = std::string(rest.substr(0, rest.find('|')));
  return true;
}

std::string CreateTable(const TableInfo& t) {
  std::string statement = "create table " + t.Name + " ( ";
  if (t.Columns) {
    for (const auto& [name, description] : *t.Columns) {
      // The description's type is not used for "id", though its comment still is.
      if (name == "id") {
        statement += name + " SERIAL PRIMARY KEY,";
      } else {
        statement += name;
        statement += ' ';
        statement += DescriptionType(description);
        statement += ',';
      }
    }
  }
  // Drops the last column's comma or, without columns, the blank after "(", so both cases can end
  // in " )".
  statement.pop_back();
  statement += " )";
  return statement;
}

std::string CommentOnColumn(std::string_view table, std::string_view column,
                            std::string_view comment) {
  std::string statement = "COMMENT ON COLUMN ";
  statement += table;
  statement += '.';
  statement += column;
  statement += " IS ";
  statement += Quote(comment);
  return statement;
}

std::vector<std::string> CreateTableComments(const TableInfo& t) {
  std::vector<std::string> statements;
  if (!t.Columns) return statements;
  std::string comment;
  for (const auto& [name, description] : *t.Columns) {
    if (DescriptionComment(description, &comment)) {
      statements.push_back(CommentOnColumn(t.Name, name, comment));
    }
  }
  return statements;
}

}  // namespace korvo::schemasql
