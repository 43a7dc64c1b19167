#include "korvo/schema/schema.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "base/file.h"
#include "json/lenient.h"
#include "json/writer.h"
#include "korvo/log_internal.h"
#include "korvo/schema/change_internal.h"
#include "korvo/schema/file_replace_internal.h"

namespace korvo {
namespace schemafile {
namespace {

// Blank text gives an empty view, which Decode takes as no tables. For "  [] " first is 2 and the
// last match 3, so two characters are kept.
std::string_view TrimJsonSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Never fails: what cannot be used is left at its default. Columns stays unset unless "columns" is
// an object, so an empty object (a map without entries) differs from a missing one.
TableInfo DecodeTable(const boost::json::value& element) {
  TableInfo table;
  if (!element.is_object()) return table;
  table.Name = jsonio::StringField(element, "name");
  const boost::json::value* columns = jsonio::FindField(element, "columns");
  if (columns == nullptr || !columns->is_object()) return table;
  ColumnMap map;
  for (const auto& member : columns->get_object()) {
    const boost::json::string* text = member.value().if_string();
    map[std::string(member.key())] = text ? std::string(*text) : "";
  }
  table.Columns = std::move(map);
  return table;
}

}  // namespace

std::string Encode(const std::optional<std::vector<TableInfo>>& tables) {
  boost::json::value doc;
  // A default value is JSON null, so an absent list is written as null and an empty one as [].
  if (tables) {
    boost::json::array& list = doc.emplace_array();
    for (const TableInfo& t : *tables) list.push_back(ToJson(t));
  }
  return jsonio::Write(doc, {" "});
}

base::Result<std::vector<TableInfo>> Decode(std::string_view text) {
  std::vector<TableInfo> tables;
  std::string_view trimmed = TrimJsonSpace(text);
  // This must come before the parse, whose null answer for blank text would be reported as
  // malformed below.
  if (trimmed.empty()) return {tables, Error()};
  boost::json::value doc = jsonio::ParseLenient(text);
  // The lenient parser answers null for malformed text as well.
  if (doc.is_null() && trimmed != "null") {
    return {tables, Error("not well-formed JSON")};
  }
  if (const boost::json::array* list = doc.if_array()) {
    tables.reserve(list->size());
    for (const boost::json::value& element : *list) {
      tables.push_back(DecodeTable(element));
    }
  }
  return {std::move(tables), Error()};
}

}  // namespace schemafile

namespace {

// The tables of a schema file; a file that cannot be read or decoded is
// logged once and nothing of it is used.
base::Result<std::vector<TableInfo>> LoadTables(const std::string& filename) {
  auto [text, read_err] = base::ReadFile(filename);
  if (read_err) {
    internal::Log(read_err.text());
    return {{}, read_err};
  }
  auto [tables, decode_err] = schemafile::Decode(text);
  if (decode_err) {
    Error err(filename + ": " + decode_err.text());
    internal::Log(err.text());
    return {{}, err};
  }
  return {std::move(tables), Error()};
}

}  // namespace

Error SaveSchema(Db& db, const std::string& generatedFilename) {
  auto [tables, err] = GetSchema(db);
  if (err) {
    internal::Log(err.text());
    return err;
  }
  if (Error write_err = ReplaceFile(generatedFilename, schemafile::Encode(tables))) {
    internal::Log(write_err.text());
    return write_err;
  }
  return Error();
}

namespace {

// Runs step on every table of the file; each failure is logged once, naming
// its table, and the error returned names every table that failed.
template <typename Step>
Error EachTable(std::vector<TableInfo>& tables, const char* not_done, Step step) {
  Error first;
  std::string failed;
  size_t failures = 0;
  for (TableInfo& t : tables) {
    Error err = step(t);
    if (!err) continue;
    std::string name = "\"" + t.Name + "\"";
    internal::Log("table " + name + ": " + err.text());
    if (!first) first = err;
    if (failures++ > 0) failed += ", ";
    failed += name;
  }
  if (!first) return Error();
  return Error(first.code(),
               std::string(not_done) + failed + " (" + std::to_string(failures) + " of " +
                   std::to_string(tables.size()) + " tables)",
               first.sqlstate());
}

}  // namespace

Error ImportSchema(Db& db, const std::string& filename) {
  auto [tables, err] = LoadTables(filename);
  if (err) return err;
  return EachTable(tables, "not created: ", [&db](TableInfo& t) {
    return internal::CreateTableUnlogged(db, t);
  });
}

Error ClearImportSchema(Db& db, const std::string& filename) {
  auto [tables, err] = LoadTables(filename);
  if (err) return err;
  return EachTable(tables, "not dropped: ", [&db](TableInfo& t) {
    return internal::DeleteTableUnlogged(db, t);
  });
}

}  // namespace korvo
