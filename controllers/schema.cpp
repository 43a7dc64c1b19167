#include "controllers/schema.h"

#include "controllers/common.h"
#include "controllers/read_db.h"
#include "korvo/schema/schema.h"
#include "web/log/log.h"

namespace controllers {

void SchemaController::GetTable() {
  korvo::Db& db = OpenForRead(Ctx());
  auto [rows, err] = korvo::ListTables(db);
  if (err) {
    web::LogError(err.text());
    Ctx().ServeJson(ErrorObject(err));
    return;
  }
  Ctx().ServeJson(korvo::ToJson(rows));
}

void SchemaController::GetSchema() {
  std::string name = Ctx().Param(":table");
  korvo::Db& db = OpenForRead(Ctx());
  auto [table, err] = db.Table(name).GetSchema();
  if (err || !table) {
    web::LogError(err.text());
    Ctx().ServeJson(ErrorObject(err));
    return;
  }
  Ctx().ServeJson(korvo::ToJson(*table));
}

}  // namespace controllers
