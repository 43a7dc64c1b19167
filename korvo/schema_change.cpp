/*
 * Runs table and column changes through Db::exec, one statement at a time. Run logs each failure
 * where it happens, so the methods above it only pass the error on and must not log it again.
 * TableInfo's methods first check db_ and go through NoHandle when it is null.
 */
#include <string>

#include "korvo/log.h"
#include "korvo/pg.h"
#include "korvo/schema_sql.h"
#include "korvo/text.h"

namespace korvo {
namespace {

// Runs one statement; a failure is logged once and returned.
Error Run(Db& db, const std::string& statement) {
  Error err = db.exec(statement);
  if (err) internal::Log(err.text());
  return err;
}

// A TableInfo decoded from a file has no handle to run on.
Error NoHandle(const TableInfo& t) {
  Error err("table " + t.Name + " has no database handle");
  internal::Log(err.text());
  return err;
}

}  // namespace

Error Db::CreateTable(const TableInfo& t) {
  if (Error err = Run(*this, schemasql::CreateTable(t))) return err;
  // Comments need the table to exist, so they follow the create. The first failing one ends the
  // loop, with the table and earlier comments already made.
  for (const std::string& comment : schemasql::CreateTableComments(t)) {
    if (Error err = Run(*this, comment)) return err;
  }
  return Error();
}

Error TableInfo::DeleteTable() const {
  if (db_ == nullptr) return NoHandle(*this);
  if (Error err = Run(*db_, "drop table " + Name)) return err;
  return Run(*db_, "drop sequence if exists sq_" + Name);
}

Error TableInfo::AddColumn(const std::string& name, const std::string& sqltype,
                           const std::string& comment) const {
  if (db_ == nullptr) return NoHandle(*this);
  if (Error err = Run(*db_, "alter table " + Name + " add " + name + " " +
                                sqltype)) {
    return err;
  }
  // A blank comment is no comment: the column is added and nothing more is sent.
  if (internal::TrimSpace(comment).empty()) return Error();
  return Run(*db_, schemasql::CommentOnColumn(Name, name, comment));
}

Error TableInfo::DeleteColumn(const std::string& name) const {
  if (db_ == nullptr) return NoHandle(*this);
  return Run(*db_, "alter table " + Name + " drop " + name);
}

}  // namespace korvo
