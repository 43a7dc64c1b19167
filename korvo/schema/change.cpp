#include <string>

#include "korvo/schema/change_internal.h"

#include "korvo/log_internal.h"
#include "korvo/pg.h"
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

Error CreateTableUnlogged(Db& db, const TableInfo& t) {
  if (Error err = Statements::Exec(db, schemasql::CreateTable(t))) return err;
  for (const std::string& comment : schemasql::CreateTableComments(t)) {
    if (Error err = Statements::Exec(db, comment)) return err;
  }
  return Error();
}

Error DeleteTableUnlogged(Db& db, const TableInfo& t) {
  if (Error err = Statements::Exec(db, "drop table " + t.Name)) return err;
  return Statements::Exec(db, "drop sequence if exists sq_" + t.Name);
}

}  // namespace internal

Error Db::CreateTable(const TableInfo& t) {
  Error err = internal::CreateTableUnlogged(*this, t);
  if (err) internal::Log(err.text());
  return err;
}

Error TableInfo::DeleteTable() const {
  if (db_ == nullptr) return NoHandle(*this);
  Error err = internal::DeleteTableUnlogged(*db_, *this);
  if (err) internal::Log(err.text());
  return err;
}

Error TableInfo::AddColumn(const std::string& name, const std::string& sqltype,
                           const std::string& comment) const {
  if (db_ == nullptr) return NoHandle(*this);
  if (Error err = Run(*db_, "alter table " + Name + " add " + name + " " +
                                sqltype)) {
    return err;
  }
  if (internal::TrimSpace(comment).empty()) return Error();
  return Run(*db_, schemasql::CommentOnColumn(Name, name, comment));
}

Error TableInfo::DeleteColumn(const std::string& name) const {
  if (db_ == nullptr) return NoHandle(*this);
  return Run(*db_, "alter table " + Name + " drop " + name);
}

}  // namespace korvo
