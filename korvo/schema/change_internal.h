// The statements of CreateTable and DeleteTable without their log line, for
// callers that log the failure themselves (schema files name the table).
// Internal to korvo.
#ifndef KORVO_SCHEMA_CHANGE_INTERNAL_H_
#define KORVO_SCHEMA_CHANGE_INTERNAL_H_

#include "korvo/pg.h"

namespace korvo::internal {

[[nodiscard]] Error CreateTableUnlogged(Db& db, const TableInfo& t);
[[nodiscard]] Error DeleteTableUnlogged(Db& db, const TableInfo& t);

}  // namespace korvo::internal

#endif  // KORVO_SCHEMA_CHANGE_INTERNAL_H_
