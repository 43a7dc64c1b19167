/*
 * Builds the JSON forms of a table description and of a row list, entry by entry, keeping an
 * absent part distinct from an empty one.
 */
#include <boost/json.hpp>

#include "korvo/pg.h"

namespace korvo {

boost::json::value ToJson(const TableInfo& table) {
  boost::json::object out;
  out.reserve(2);
  out.emplace("name", table.Name);
  if (table.Columns) {
    boost::json::object columns;
    columns.reserve(table.Columns->size());
    for (const auto& [name, description] : *table.Columns) {
      columns.emplace(name, description);
    }
    out.emplace("columns", std::move(columns));
  } else {
    // A table not yet described gives null, while one described without columns gives {}.
    out.emplace("columns", nullptr);
  }
  return out;
}

boost::json::value ToJson(const OptionalRows& rows) {
  if (!rows) return nullptr;
  boost::json::array out;
  out.reserve(rows->size());
  for (const AssRow& row : *rows) {
    boost::json::object obj;
    obj.reserve(row.size());
    for (const auto& [key, value] : row) obj.emplace(key, value);
    out.emplace_back(std::move(obj));
  }
  return out;
}

}  // namespace korvo
