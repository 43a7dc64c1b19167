#include <string>

#include "korvo/schema/change_internal.h"

#include "korvo/log_internal.h"
#include "korvo/pg.h"
#include "korvo/schema/schema.h"
#include "korvo/schema/sql_internal.h"
#include "korvo/statements_internal.h"
#include "korvo/text/text_internal.h"

namespace korvo {
namespace {

// Runs one statement; a failure is logged once and returned.
Error Run(Db& db, const std::string& statement) {
  Error err = internal::Statements::Exec(db, statement);
  if (err) internal::Log(err.text());
  return err;
}

// A TableInfo decoded from a file has no handle to run on.
Error NoHandle(const TableInfo& t) {
  Error err(base::Code::kInvalid, "table " + t.Name + " has no database handle");
  internal::Log(err.text());
  return err;
}

}  // namespace

namespace internal {

// When a comment statement fails, the create before it has already run, so an error here does not
// prove that the table is absent.
Error CreateTableUnlogged(Db& db, const TableInfo& t) {
  if (Error err = Statements::Exec(db, schemasql::CreateTable(t))) return err;
  for (const std::string& comment : schemasql::CreateTableComments(t)) {
    if (Error err = Statements::Exec(db, comment)) return err;
  }
  return Error();
}

// The sequence goes second, and only once the table is dropped; "if exists" lets a table without
// one pass. Table "users" gives "drop sequence if exists sq_users".
Error DeleteTableUnlogged(Db& db, const TableInfo& t) {
  if (Error err = Statements::Exec(db, "drop table " + t.Name)) return err;
  return Statements::Exec(db, "drop sequence if exists sq_" + t.Name);
}

}  // namespace internal

Error CreateTable(Db& db, const TableInfo& t) {
  Error err = internal::CreateTableUnlogged(db, t);
  if (err) internal::Log(err.text());
  return err;
}

Error DeleteTable(const TableInfo& t) {
  if (t.db() == nullptr) return NoHandle(t);
  Error err = internal::DeleteTableUnlogged(*t.db(), t);
  if (err) internal::Log(err.text());
  return err;
}

Error AddColumn(const TableInfo& t, const std::string& name, const std::string& sqltype,
                const std::string& comment) {
  if (t.db() == nullptr) return NoHandle(t);
  if (Error err = Run(*t.db(), "alter table " + t.Name + " add " + name + " " + sqltype)) {
    return err;
  }
  if (internal::TrimSpace(comment).empty()) return Error();
  return Run(*t.db(), schemasql::CommentOnColumn(t.Name, name, comment));
}

Error DeleteColumn(const TableInfo& t, const std::string& name) {
  if (t.db() == nullptr) return NoHandle(t);
  return Run(*t.db(), "alter table " + t.Name + " drop " + name);
}

}  // namespace korvo
