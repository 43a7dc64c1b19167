#include <optional>
#include <utility>
#include <vector>

#include "korvo/log_internal.h"
#include "korvo/pg.h"
#include "korvo/schema/schema.h"

namespace korvo {

base::Result<OptionalRows> ListTables(Db& db) {
  return db.QueryAssociativeArray(
      "SELECT table_name :: varchar as name FROM information_schema.tables "
      "WHERE table_schema = 'public' ORDER BY table_name;");
}

base::Result<OptionalRows> ListSequences(Db& db) {
  return db.QueryAssociativeArray(
      "SELECT sequence_name :: varchar FROM information_schema.sequences "
      "WHERE sequence_schema = 'public' ORDER BY sequence_name;");
}

base::Result<std::optional<std::vector<TableInfo>>> GetSchema(Db& db) {
  auto [rows, err] = ListTables(db);
  if (err) {
    internal::Log(err.text());
    return {std::nullopt, err};
  }
  if (!rows || rows->empty()) return {std::nullopt, Error()};
  std::vector<TableInfo> tables;
  tables.reserve(rows->size());
  for (const AssRow& row : *rows) {
    // Each row holds the one entry "name".
    std::string name = row.empty() ? "" : TextForm(row.begin()->second);
    auto [described, describe_err] = db.Table(std::move(name)).GetSchema();
    if (describe_err) {
      internal::Log(describe_err.text());
      return {std::nullopt, describe_err};
    }
    tables.push_back(std::move(*described));
  }
  return {std::move(tables), Error()};
}

}  // namespace korvo
