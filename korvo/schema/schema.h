// korvo/schema: the schema of a database (target korvo_schema). It defines
// the handle's listing (Db::ListTables, ListSequences, GetSchema), schema
// changes (Db::CreateTable, TableInfo::DeleteTable, AddColumn, DeleteColumn)
// and schema files (Db::SaveSchema, ImportSchema, ClearImportSchema), all
// declared with the handle in korvo/pg.h.
//
// This header holds the schema file format: a JSON array of
// {"name", "columns"} objects, one per table. Encoding and decoding only; the
// file operations are Db's.
#ifndef KORVO_SCHEMA_SCHEMA_H_
#define KORVO_SCHEMA_SCHEMA_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvo/pg.h"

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
