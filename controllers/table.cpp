#include "controllers/table.h"

#include "controllers/common.h"
#include "controllers/read_db.h"
#include "controllers/read_options.h"
#include "controllers/rows_answer.h"
#include "json/fields.h"
#include "json/lenient.h"
#include "korvo/pg.h"
#include "web/log/log.h"
#include "web/http/streamed_answer.h"

namespace controllers {
namespace {

// The record line: map[k:v ...] in the library's text form.
std::string RecordLine(const korvo::AssRow& record) {
  boost::json::object o;
  for (const auto& [k, v] : record) o.emplace(k, v);
  return korvo::TextForm(o);
}

}  // namespace

TableQuery DecodeTableQuery(std::string_view body, jsonio::Charge charge) {
  jsonio::DecodeBound bound(body.size(), std::move(charge));
  auto f = jsonio::StringFields(body, {"table", "columns", "restriction", "sortkeys", "direction"},
                                bound);
  return TableQuery{std::move(f[0]), std::move(f[1]), std::move(f[2]), std::move(f[3]),
                    std::move(f[4])};
}

void TableController::Read(const std::vector<std::string>& columns, const std::string& restriction,
                           const std::vector<std::string>& sortkeys, const std::string& dir,
                           bool print_rows) {
  std::string table = Ctx().Param(":table");
  auto [page, bad] = PageFromRequest(Ctx());
  if (bad) {
    // Refused before anything runs.
    Ctx().SetStatus(400);
    Ctx().ServeJson(ErrorObject(bad));
    return;
  }
  korvo::Db& db = OpenForRead(Ctx());
  RowFormat format = PreferredFormat(Ctx().Header("Accept"));
  web::BodyWriter& body = Ctx().StreamBody(FormatType(format));
  RowsAnswer rows(Ctx(), body, format, page, print_rows);
  korvo::Error err =
      db.Table(table).StreamAssociativeArray(columns, restriction, sortkeys, dir, page, rows);
  if (!err) err = rows.Finish();
  if (err) web::LogError(err.text());
  // A failed read has no rows, however many came before the failure.
  if (print_rows) StdoutLine(err ? "[]" : rows.Line());
  if (err) {
    // Once the first bytes are out, only an incomplete message can tell
    // the client that the rest is missing.
    if (body.Started()) {
      body.Cut();
    } else {
      Ctx().ServeJson(ErrorObject(err));
    }
  }
}

void TableController::GetAllTable() { Read({"*"}, "", {}, "", false); }

void TableController::GetAllTableColumn() {
  Read(SplitList(Ctx().Param(":columns")), "", {}, "", false);
}

void TableController::GetAllTableColumnRestriction() {
  Read(SplitList(Ctx().Param(":columns")), Ctx().Param(":restriction"), {}, "", true);
}

void TableController::GetAllTableColumnRestrictionSortkeys() {
  Read(SplitList(Ctx().Param(":columns")), Ctx().Param(":restriction"),
       SplitList(Ctx().Param(":sortkeys")), "", false);
}

void TableController::GetAllTableColumnRestrictionSortkeysDir() {
  Read(SplitList(Ctx().Param(":columns")), Ctx().Param(":restriction"),
       SplitList(Ctx().Param(":sortkeys")), Ctx().Param(":dir"), false);
}

void TableController::TablePost() {
  TableQuery q = DecodeTableQuery(Ctx().Body(), BodyCharge(Ctx()));
  Read(SplitList(q.Columns), q.Restriction, SplitList(q.Sortkeys), q.Direction, false);
}

void TableController::Put() {
  std::string table = Ctx().Param(":table");
  korvo::Db& db = OpenForRequest(Ctx());
  korvo::AssRow record = DecodeRecord(Ctx().Body(), BodyCharge(Ctx()));
  // Written before the database is touched, so it is there when the write
  // fails.
  StderrLine(RecordLine(record));
  auto [id, err] = db.Table(table).UpdateOrInsert(record);
  if (err) {
    web::LogError(err.text());
    Ctx().SetStatus(400);
  } else {
    NoteWrite(Ctx(), db);
    Ctx().SetStatus(200);
  }
  Ctx().ServeJson(boost::json::object{{"uid", id}});
}

void TableController::Delete() {
  std::string table = Ctx().Param(":table");
  korvo::Db& db = OpenForRequest(Ctx());
  korvo::AssRow record = DecodeRecord(Ctx().Body(), BodyCharge(Ctx()));
  StderrLine(RecordLine(record));
  korvo::Error err = db.Table(table).Delete(record);
  if (err) {
    web::LogError(err.text());
    Ctx().SetStatus(400);
    Ctx().ServeJson(ErrorObject(err));
    return;
  }
  NoteWrite(Ctx(), db);
  Ctx().SetStatus(200);
  Ctx().ServeJson("delete success!");
}

}  // namespace controllers
