// korvo/schema: the schema of a database (target korvo_schema): listing,
// schema changes and schema files, over a handle of korvo/pg.h. Each
// operation logs its failure to the plain log and returns it.
#ifndef KORVO_SCHEMA_SCHEMA_H_
#define KORVO_SCHEMA_SCHEMA_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvo/pg.h"

namespace korvo {

// Tables (views included) and sequences of the public schema, by name.
[[nodiscard]] base::Result<OptionalRows> ListTables(Db& db);
[[nodiscard]] base::Result<OptionalRows> ListSequences(Db& db);

// Every table of the public schema, described; the whole schema or nothing.
[[nodiscard]] base::Result<std::optional<std::vector<TableInfo>>> GetSchema(Db& db);

// Creates the table a TableInfo describes (an "id" column becomes a serial
// primary key; comments after "|"). Column maps are walked in ascending
// name order.
[[nodiscard]] Error CreateTable(Db& db, const TableInfo& t);

// Schema changes on the Db the table refers to; a table without one (decoded
// from a file) fails.
[[nodiscard]] Error DeleteTable(const TableInfo& t);
[[nodiscard]] Error AddColumn(const TableInfo& t, const std::string& name,
                              const std::string& sqltype, const std::string& comment);
[[nodiscard]] Error DeleteColumn(const TableInfo& t, const std::string& name);

// Schema files: a JSON array of {"name", "columns"} objects. SaveSchema
// writes the file whole or not at all. ImportSchema / ClearImportSchema try
// every table of the file; each table that fails gives one log line,
// 'table "NAME": ' and the server's error, and the error returned names
// them all ('not created: "a", "b" (2 of 5 tables)'). A column described
// by kind only (ARRAY, USER-DEFINED) cannot be re-created from a file.
[[nodiscard]] Error SaveSchema(Db& db, const std::string& generatedFilename);
[[nodiscard]] Error ImportSchema(Db& db, const std::string& filename);
[[nodiscard]] Error ClearImportSchema(Db& db, const std::string& filename);

}  // namespace korvo

// The schema file format, encoding and decoding only.
namespace korvo::schemafile {

// The file text: the tables' JSON forms in the given order, one blank of
// indent per level, no final line break; null for an absent list.
std::string Encode(const std::optional<std::vector<TableInfo>>& tables);

// The tables a file's text describes, read leniently: keys without regard to
// case, other keys ignored, a value of the wrong type skipped (an element
// that is not an object gives a table with an empty name and no column map;
// "columns" that is not an object gives no column map; a column value that is
// not a string an empty description). Text that is empty or only white
// space, null, and any top-level value other than an array describe no
// tables. Text that is not well-formed JSON fails with the error
// "not well-formed JSON". The tables have no handle.
base::Result<std::vector<TableInfo>> Decode(std::string_view text);

}  // namespace korvo::schemafile

#endif  // KORVO_SCHEMA_SCHEMA_H_
