#include "controllers/table.h"

#include "controllers/common.h"
#include "controllers/read_db.h"
#include "json/lenient.h"
#include "json/fields.h"
#include "json/rows_writer.h"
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

// The standard-output line of the rows is held whole to be written at once;
// past this size the rows after are left out of it (the answer has them all).
constexpr size_t kRowsLineLimit = 1 << 20;

// Rows go into the answer as JSON while they arrive, straight from the text
// values; the stdout line of the rows is built alongside when asked for.
class JsonRows : public korvo::RowSink {
 public:
  JsonRows(web::BodyWriter& body, const std::string& indent, bool line)
      : body_(body), writer_({indent}), line_(line) {}

  korvo::Error Rows(const korvo::RowBatch& batch) override {
    if (!keyed_) {
      writer_.SetKeys(batch.Columns());
      keyed_ = true;
    }
    for (size_t i = 0; i < batch.Size(); ++i) {
      auto row = batch.Row(i);
      writer_.AppendRow(buffer_, row);
      if (line_) appendLine(batch.Columns(), row);
    }
    return flush();
  }

  // Ends the JSON text ("null" when there was no row).
  korvo::Error Finish() {
    writer_.Finish(buffer_);
    return flush();
  }

  // "[map[k:v ...] ...]" of the rows read.
  std::string Line() const {
    std::string line = "[" + rows_line_;
    if (left_out_ > 0) {
      line += " ... (" + std::to_string(left_out_) + " rows more)";
    }
    return line + "]";
  }

 private:
  korvo::Error flush() {
    bool taken = body_.Write(buffer_.View());
    buffer_.Clear();
    if (!taken) return korvo::Error("the client went away before the answer was complete");
    return korvo::Error();
  }

  void appendLine(const std::vector<std::string>& keys, std::span<const std::string_view> row) {
    if (rows_line_.size() >= kRowsLineLimit) {
      ++left_out_;
      return;
    }
    if (!rows_line_.empty()) rows_line_ += ' ';
    rows_line_ += "map[";
    for (size_t k = 0; k < keys.size(); ++k) {
      if (k > 0) rows_line_ += ' ';
      rows_line_ += keys[k];
      rows_line_ += ':';
      rows_line_ += row[k];
    }
    rows_line_ += ']';
  }

  web::BodyWriter& body_;
  jsonio::RowsWriter writer_;
  bool keyed_ = false;
  jsonio::OutBuffer buffer_;
  bool line_;
  std::string rows_line_;
  size_t left_out_ = 0;
};

}  // namespace

TableQuery DecodeTableQuery(std::string_view body, jsonio::Charge charge) {
  jsonio::DecodeBound bound(body.size(), std::move(charge));
  auto f = jsonio::StringFields(
      body, {"table", "columns", "restriction", "sortkeys", "direction"}, bound);
  return TableQuery{std::move(f[0]), std::move(f[1]), std::move(f[2]), std::move(f[3]),
                    std::move(f[4])};
}

void TableController::Read(const std::vector<std::string>& columns,
                           const std::string& restriction,
                           const std::vector<std::string>& sortkeys,
                           const std::string& dir, bool print_rows) {
  std::string table = Ctx().Param(":table");
  korvo::Db& db = OpenForRead(Ctx());
  web::BodyWriter& body = Ctx().StreamBody("application/json; charset=utf-8");
  JsonRows rows(body, Ctx().JsonIndent(), print_rows);
  korvo::Error err =
      db.Table(table).StreamAssociativeArray(columns, restriction, sortkeys, dir, rows);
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
  Read(SplitList(Ctx().Param(":columns")), Ctx().Param(":restriction"), {}, "",
       true);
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
  Read(SplitList(q.Columns), q.Restriction, SplitList(q.Sortkeys), q.Direction,
       false);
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
