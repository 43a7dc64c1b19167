// Table descriptions from the information schema.
#include <string>

#include <boost/json.hpp>

#include "korvo/log_internal.h"
#include "korvo/pg.h"
#include "korvo/text/text_internal.h"

namespace korvo {
namespace {

// An absent key and a non-string value both give an empty view. The view points into the row's own
// string, so it holds only while the row lives unchanged.
std::string_view Entry(const AssRow& row, const std::string& key) {
  auto it = row.find(key);
  if (it == row.end() || !it->second.is_string()) return {};
  const boost::json::string& s = it->second.get_string();
  return std::string_view(s.data(), s.size());
}

// The longer phrase is replaced first, or "character varying" would end as "char varying". A
// length of 80 makes "varchar(80)"; a null length makes the whole bracketed text null, which
// COALESCE turns into nothing. The table name goes in twice, each time through Quote: with its
// schema for the regclass cast, bare for the filter.
std::string DescriptionQuery(const std::string& table) {
  std::string q;
  q.reserve(400 + 2 * table.size());
  q.append(
      "SELECT column_name :: varchar as name, "
      "REPLACE(REPLACE(data_type, 'character varying', 'varchar'), "
      "'character', 'char') || COALESCE('(' || character_maximum_length || "
      "')', '') as type, col_description(");
  q.append(Quote("public." + table));
  q.append(
      "::regclass, ordinal_position) as comment "
      "FROM INFORMATION_SCHEMA.COLUMNS WHERE table_name = ");
  q.append(Quote(table));
  q.push_back(';');
  return q;
}

}  // namespace

TableInfo Db::Table(std::string name) {
  TableInfo table;
  table.Name = std::move(name);
  table.db_ = this;
  return table;
}

base::Result<std::optional<TableInfo>> TableInfo::GetSchema() const {
  if (db_ == nullptr) {
    Error err("sql: no database handle for table " + Name);
    internal::Log(err.text());
    return {std::nullopt, err};
  }
  auto [rows, err] = db_->QueryAssociativeArray(DescriptionQuery(Name));
  if (err) {
    internal::Log(err.text());
    return {std::nullopt, err};
  }
  static const std::string kName = "name", kType = "type", kComment = "comment";
  TableInfo described;
  described.Name = Name;
  described.db_ = db_;
  // Columns is set before the rows are looked at, so a result without rows gives an empty map, not
  // an absent one.
  ColumnMap& columns = described.Columns.emplace();
  if (rows) {
    for (const AssRow& row : *rows) {
      std::string_view type = Entry(row, kType);
      std::string_view comment = Entry(row, kComment);
      std::string text(type);
      // A NULL comment arrives as the text "<nil>" and counts as none, like a blank one.
      if (comment != "<nil>" && !internal::TrimSpace(comment).empty()) {
        text.push_back('|');
        text.append(comment);
      }
      columns.insert_or_assign(std::string(Entry(row, kName)), std::move(text));
    }
  }
  return {std::move(described), Error()};
}

}  // namespace korvo
