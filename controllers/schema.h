// GET /v1/s/ and GET /v1/s/:table: the tables of the public schema and one
// table's column descriptions. Unguarded.
#ifndef KORVO_CONTROLLERS_SCHEMA_H_
#define KORVO_CONTROLLERS_SCHEMA_H_

#include "web/route/controller.h"

namespace controllers {

class SchemaController : public web::Controller {
 public:
  // [{"name": ...}, ...] ordered by name, null for no tables, or the error
  // object; always status 200.
  void GetTable();
  // {"name": ..., "columns": {...}} or the error object; always status 200.
  void GetSchema();
};

}  // namespace controllers

#endif  // KORVO_CONTROLLERS_SCHEMA_H_
