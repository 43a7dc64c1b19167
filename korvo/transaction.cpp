// Transactions: the handle's connection carries the open state, so that the
// statement primitives refuse to replace a lost connection meanwhile.
#include <string>
#include <utility>

#include "korvo/connection_internal.h"
#include "korvo/pg.h"

namespace korvo {

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this != &other) {
    rollback();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Transaction::~Transaction() { rollback(); }

Error Transaction::Exec(std::string_view statement) {
  if (db_ == nullptr) return Error("sql: no transaction");
  return db_->exec(statement);
}

base::Result<OptionalRows> Transaction::Query(std::string_view statement) {
  if (db_ == nullptr) return {std::nullopt, Error("sql: no transaction")};
  return db_->query(statement, /*readOnly=*/false);
}

Error Transaction::Commit() {
  if (db_ == nullptr) return Error("sql: no transaction");
  Db* db = std::exchange(db_, nullptr);
  std::string tag;
  Error err = db->exec("COMMIT", &tag);
  if (db->conn_) db->conn_->in_transaction = false;
  if (err) return err;
  // The server answers COMMIT of a failed transaction with ROLLBACK.
  if (tag != "COMMIT") return Error("sql: the transaction failed and was rolled back");
  return Error();
}

void Transaction::rollback() {
  if (db_ == nullptr) return;
  Db* db = std::exchange(db_, nullptr);
  (void)db->exec("ROLLBACK");
  if (db->conn_) db->conn_->in_transaction = false;
}

}  // namespace korvo
