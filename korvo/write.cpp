// Single-row writes.
#include <string>

#include <boost/json.hpp>

#include "korvo/log_internal.h"
#include "korvo/pg.h"
#include "korvo/text/text_internal.h"

namespace korvo {
namespace {

// The key that marks a row's identity: Update and Delete match on it, and UpdateOrInsert looks for
// it to choose between the two writes.
const std::string kId = "id";

Error NoHandle(const std::string& table) { return internal::NoHandleError(table); }

// A column the schema does not list gives an empty view, so the value is still formatted, just
// without a description to go by.
std::string_view Description(const ColumnMap& columns, const std::string& key) {
  auto it = columns.find(key);
  return it == columns.end() ? std::string_view() : it->second;
}

std::string_view JsonText(const AssRow& record, const std::string& key) {
  auto it = record.json_text.find(key);
  return it == record.json_text.end() ? std::string_view() : it->second;
}

// The description, or the error already logged once more.
base::Result<std::optional<TableInfo>> Describe(const TableInfo& table) {
  auto described = table.GetSchema();
  if (described.error) internal::Log(described.error.text());
  return described;
}

}  // namespace

base::Result<int64_t> TableInfo::Insert(const AssRow& record) const {
  // Besides giving a clear error, this keeps the two pop_back() calls below from running on empty
  // strings.
  if (record.empty()) {
    Error err("nothing to insert into " + Name);
    internal::Log(err.text());
    return {-1, err};
  }
  auto [described, err] = Describe(*this);
  if (err) return {-1, err};
  const ColumnMap& columns = *described->Columns;

  // Both lists grow in the same pass, so the nth name always stands for the nth value. Keys a and
  // b give names "a,b," before the last comma is dropped.
  std::string names, values;
  for (const auto& [key, value] : record) {
    names.append(key);
    names.push_back(',');
    values.append(FormatForSQL(Description(columns, key), value, JsonText(record, key)));
    values.push_back(',');
  }
  names.pop_back();
  values.pop_back();
  std::string statement;
  // The fixed parts of the statement come to 37 characters, so 40 leaves room and the appends need
  // not reallocate.
  statement.reserve(40 + Name.size() + names.size() + values.size());
  statement.append("INSERT INTO ").append(Name).append("(").append(names);
  statement.append(") VALUES (").append(values).append(") RETURNING id");

  auto [id, qerr] = db_->queryId(statement);
  if (qerr) {
    internal::Log(statement);
    internal::Log(qerr.text());
    return {-1, qerr};
  }
  return {id, Error()};
}

Error TableInfo::Update(const AssRow& record) const {
  if (record.empty() || (record.size() == 1 && record.count(kId) == 1)) {
    Error err("nothing to update in " + Name);
    internal::Log(err.text());
    return err;
  }
  auto [described, err] = Describe(*this);
  if (err) return err;
  const ColumnMap& columns = *described->Columns;

  std::string id, assignments;
  for (const auto& [key, value] : record) {
    if (key == kId) {
      id = TextForm(value);
      continue;
    }
    assignments.push_back(' ');
    assignments.append(key);
    assignments.append(" = ");
    assignments.append(FormatForSQL(Description(columns, key), value, JsonText(record, key)));
    assignments.push_back(',');
  }
  assignments.pop_back();
  std::string statement =
      "UPDATE " + Name + " SET " + assignments + " WHERE id = " + internal::NumberOrLiteral(id);
  Error werr = db_->exec(statement);
  if (werr) {
    internal::Log(statement);
    internal::Log(werr.text());
  }
  return werr;
}

Error TableInfo::Delete(const AssRow& record) const {
  auto it = record.find(kId);
  std::string id = it == record.end() ? std::string() : TextForm(it->second);
  std::string statement = "DELETE FROM " + Name + " WHERE id = " + internal::NumberOrLiteral(id);
  Error err = db_ == nullptr ? NoHandle(Name) : db_->exec(statement);
  if (err) {
    internal::Log(statement);
    internal::Log(err.text());
  }
  return err;
}

base::Result<int64_t> TableInfo::UpdateOrInsert(const AssRow& record) const {
  int64_t id = -1;
  auto it = record.find(kId);
  if (it != record.end()) {
    id = internal::ParseDecimalInt(TextForm(it->second), false).value_or(0);
  }
  if (id == -1) return Insert(record);
  return {id, Update(record)};
}

}  // namespace korvo
