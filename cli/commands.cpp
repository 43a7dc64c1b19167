#include "cli/commands.h"

#include "cli/accounts.h"

#include <cstdio>
#include <string>

#include "json/writer.h"
#include "korvo/pg.h"
#include "korvo/schema/schema.h"
#include "korvo/template/template.h"

namespace cli {
namespace {

using korvo::Db;
using korvo::Error;
using Args = std::vector<std::string>;

// Standard output carries the command's result; a failed write is a failure.
Error Print(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return Error("write standard output: failed");
  }
  return Error();
}

// rows may hold no list at all; that prints nothing, just like a list without rows, and still
// counts as success.
Error PrintColumn(const korvo::OptionalRows& rows, const char* column) {
  std::string text;
  if (rows) {
    for (const korvo::AssRow& row : *rows) text += row.GetString(column) + "\n";
  }
  return Print(text);
}

Error Tables(Db& db, const Args&) {
  auto [rows, err] = korvo::ListTables(db);
  if (err) return err;
  return PrintColumn(rows, "name");
}

Error Sequences(Db& db, const Args&) {
  auto [rows, err] = korvo::ListSequences(db);
  if (err) return err;
  return PrintColumn(rows, "sequence_name");
}

Error Describe(Db& db, const Args& args) {
  auto [table, err] = db.Table(args[0]).GetSchema();
  if (err) return err;
  // The table is dereferenced only after err was found empty. The line break is added here, while
  // Schema leaves it out so that its output matches the saved file.
  return Print(jsonio::Write(korvo::ToJson(*table), {" "}) + "\n");
}

Error Schema(Db& db, const Args&) {
  auto [tables, err] = korvo::GetSchema(db);
  if (err) return err;
  boost::json::value doc;
  if (tables) {
    boost::json::array& list = doc.emplace_array();
    for (const korvo::TableInfo& t : *tables) list.push_back(korvo::ToJson(t));
  }
  return Print(jsonio::Write(doc, {" "}));
}

Error SaveSchema(Db& db, const Args& args) { return korvo::SaveSchema(db, args[0]); }
Error ImportSchema(Db& db, const Args& args) { return korvo::ImportSchema(db, args[0]); }
Error ClearSchema(Db& db, const Args& args) { return korvo::ClearImportSchema(db, args[0]); }
Error Generate(Db& db, const Args& args) { return korvo::GenerateTemplate(db, args[0], args[1]); }
Error GenerateTables(Db& db, const Args& args) {
  return korvo::GenerateTableTemplates(db, args[0], args[1], args[2]);
}

}  // namespace

const std::vector<Command>& Commands() {
  static const std::vector<Command> kCommands = {
      {"tables",
       {},
       {"Prints the tables and views of the public schema, one name per",
        "line, by name. Nothing when there are none."},
       Tables},
      {"sequences",
       {},
       {"Prints the sequences of the public schema, one name per line."},
       Sequences},
      {"describe",
       {"TABLE"},
       {"Prints the table as JSON, {\"name\": ..., \"columns\": {...}}, each",
        "column mapped to its type, then \"|\" and its comment when it has",
        "one; one blank of indent per level, then a line break. Fails for a",
        "table outside the public schema or with upper-case letters."},
       Describe},
      {"schema",
       {},
       {"Prints every table of the public schema as a JSON array of such",
        "objects, byte for byte what save-schema writes (no final line",
        "break); null when there are no tables. Fails as a whole when any",
        "one table cannot be described."},
       Schema},
      {"save-schema",
       {"FILE"},
       {"Writes the schema to FILE as schema prints it. FILE is replaced",
        "whole or, on failure, left as it was; a new FILE gets mode 0644",
        "less the umask, an existing one keeps its mode."},
       SaveSchema},
      {"import-schema",
       {"FILE"},
       {"Creates every table that the schema file FILE describes, in file",
        "order. A column \"id\" becomes a serial primary key; text after \"|\"",
        "becomes the column comment. A table that fails is logged and the",
        "rest are still created; the status is then 1."},
       ImportSchema},
      {"clear-schema",
       {"FILE"},
       {"Drops every table that FILE describes, in file order, and then its",
        "sequence sq_TABLE if there is one. A table that fails is logged",
        "and the rest are still dropped; the status is then 1."},
       ClearSchema},
      {"generate",
       {"TEMPLATE", "OUTPUT"},
       {"Renders the template file TEMPLATE over the whole schema into the",
        "file OUTPUT, and prints each table's name on a line of its own."},
       Generate},
      {"generate-tables",
       {"TEMPLATE", "FOLDER", "EXTENSION"},
       {"Renders TEMPLATE once per table into FOLDER/TABLE.EXTENSION",
        "(EXTENSION without its dot). FOLDER must exist."},
       GenerateTables},
      {"adduser",
       {"LOGIN"},
       {"Creates the account LOGIN in dbuser. The password is typed twice at",
        "the terminal without echo, or read as the first line of standard",
        "input when that is not a terminal; never from an argument. It is",
        "hashed as korvo-ws hashes it. Fails when LOGIN exists, or for an", "empty password."},
       AddUser},
      {"passwd",
       {"LOGIN"},
       {"Sets a new password for LOGIN, read as adduser reads it, and ends",
        "LOGIN's sessions when korvo-ws keeps them in PostgreSQL (its",
        "conf/app.conf: SessionStore = postgres); prints how many. Fails when",
        "there is no such login."},
       Passwd},
      {"deluser",
       {"LOGIN"},
       {"Deletes the account LOGIN and ends its sessions as passwd does.",
        "Fails when there is no such login."},
       DelUser},
  };
  return kCommands;
}

}  // namespace cli
