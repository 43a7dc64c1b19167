// The handle's statement primitives, for the library's modules outside the
// core (korvo/schema, ...). Internal to the library: callers outside it use
// the operations of korvo/pg.h, or a Transaction.
#ifndef KORVO_STATEMENTS_INTERNAL_H_
#define KORVO_STATEMENTS_INTERNAL_H_

#include <cstdint>
#include <string_view>

#include "korvo/pg.h"

namespace korvo::internal {

struct Statements {
  // Db::exec, Db::queryId and Db::query (see korvo/pg.h): one statement
  // each, nothing logged.
  [[nodiscard]] static Error Exec(Db& db, std::string_view statement) { return db.exec(statement); }
  [[nodiscard]] static base::Result<int64_t> QueryId(Db& db, std::string_view statement) {
    return db.queryId(statement);
  }
  [[nodiscard]] static base::Result<OptionalRows> Query(Db& db, std::string_view statement,
                                                        bool readOnly) {
    return db.query(statement, readOnly);
  }
};

}  // namespace korvo::internal

#endif  // KORVO_STATEMENTS_INTERNAL_H_
