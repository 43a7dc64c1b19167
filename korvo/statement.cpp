// Statement primitives: each statement goes out alone through the extended
// protocol with text results, so the server refuses a second command after
// ";". The handlers' statements carry no parameters; the prepared ones of
// prepared.cpp do.
#include <cstdint>
#include <string>

#include "korvo/connection_internal.h"
#include "korvo/log_internal.h"
#include "korvo/pipeline_internal.h"
#include "korvo/text/text_internal.h"

namespace korvo {
namespace {

using internal::ResultPtr;

// Keeps the main statement's one result.
class KeepResult : public internal::MainResults {
 public:
  Error Take(ResultPtr result) override {
    if (!result_) result_ = std::move(result);
    return Error();
  }
  ResultPtr& result() { return result_; }

 private:
  ResultPtr result_{nullptr, &PQclear};
};

// begin; statement; end as one pipeline: the statement's result, or null
// with the error.
base::Result<ResultPtr> RunInTransaction(internal::Connection& conn, PGconn* pg, const char* begin,
                                         std::string_view statement, const char* end) {
  KeepResult keep;
  Error err = internal::RunPipeline(conn, pg, begin, statement, end, keep);
  if (!err && !keep.result()) {
    err = Error(base::Code::kInternal, "sql: the statement gave no result");
  }
  if (err) return {ResultPtr(nullptr, &PQclear), err};
  return {std::move(keep.result()), Error()};
}

// Runs one statement; a null result or a failure status gives the error.
// With a statement time limit it runs in a transaction of its own that sets
// it, unless the caller's Transaction is open (which set it for all of its
// own).
base::Result<ResultPtr> Run(internal::Connection& conn, PGconn* pg, std::string_view statement) {
  if (Error err = internal::HoldsNul(statement)) return {ResultPtr(nullptr, &PQclear), err};
  if (conn.statement_timeout_ms > 0 && !conn.in_transaction) {
    return RunInTransaction(conn, pg, "BEGIN", statement, "COMMIT");
  }
  std::string text(statement);
  ResultPtr res(PQexecParams(pg, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0), &PQclear);
  ExecStatusType status = PQresultStatus(res.get());
  if (res && internal::Succeeded(status)) return {std::move(res), Error()};
  Error err;
  if (internal::IsCopy(status)) {
    // The connection now waits for COPY data; it is given up rather than
    // driven through a protocol the library does not speak.
    err = Error(base::Code::kInvalid, "COPY is not supported");
    conn.pg.reset();
  } else {
    err = internal::ResultError(res.get(), pg);
    conn.DropIfBad();
  }
  return {ResultPtr(nullptr, &PQclear), err};
}

// BEGIN READ ONLY; statement; ROLLBACK in one pipeline, so the read costs one
// round trip and cannot change data. ROLLBACK rather than COMMIT also undoes
// session settings a restriction may make (set_config), which would outlive
// the request on a server connection that a pooler hands to others.
base::Result<ResultPtr> RunReadOnly(internal::Connection& conn, PGconn* pg,
                                    std::string_view statement) {
  if (Error err = internal::HoldsNul(statement)) return {ResultPtr(nullptr, &PQclear), err};
  return RunInTransaction(conn, pg, "BEGIN READ ONLY", statement, "ROLLBACK");
}

}  // namespace

Error Db::exec(std::string_view statement, std::string* command_tag) {
  auto [pg, err] = internal::Acquire(known_driver_, driver_, url_, conn_.get());
  if (pg == nullptr) return err;
  auto [res, run_err] = Run(*conn_, pg, statement);
  if (command_tag != nullptr && res) *command_tag = PQcmdStatus(res.get());
  return run_err;
}

base::Result<int64_t> Db::queryId(std::string_view statement) {
  auto [pg, err] = internal::Acquire(known_driver_, driver_, url_, conn_.get());
  if (pg == nullptr) return {-1, err};
  auto [res, run_err] = Run(*conn_, pg, statement);
  if (run_err) return {-1, run_err};
  if (PQntuples(res.get()) < 1 || PQnfields(res.get()) < 1) {
    return {-1, Error(base::Code::kNotFound, "sql: no rows in result set")};
  }
  if (PQgetisnull(res.get(), 0, 0)) {
    return {-1, Error(base::Code::kInvalid, "cannot read NULL as an integer id")};
  }
  std::string_view text(PQgetvalue(res.get(), 0, 0),
                        static_cast<size_t>(PQgetlength(res.get(), 0, 0)));
  std::optional<int64_t> id = internal::ParseDecimalInt(text, false);
  if (!id) {
    return {-1, Error(base::Code::kInvalid,
                      "cannot read \"" + std::string(text) + "\" as an integer id")};
  }
  return {*id, Error()};
}

base::Result<OptionalRows> Db::query(std::string_view statement, bool readOnly) {
  auto [pg, err] = internal::Acquire(known_driver_, driver_, url_, conn_.get());
  if (pg == nullptr) return {std::nullopt, err};
  // Its ROLLBACK would end the caller's transaction.
  if (readOnly && conn_->in_transaction) {
    return {std::nullopt,
            Error(base::Code::kInvalid, "sql: a read-only read cannot run inside a transaction")};
  }
  auto [res, run_err] = readOnly ? RunReadOnly(*conn_, pg, statement) : Run(*conn_, pg, statement);
  if (run_err) return {std::nullopt, run_err};
  return internal::ReadRowsOf(res.get(), *conn_, pg);
}

base::Result<Transaction> Db::Begin(bool readOnly) {
  if (conn_ && conn_->in_transaction) {
    return {Transaction(),
            Error(base::Code::kInvalid, "sql: a transaction is already open on this handle")};
  }
  // Connects first when needed: once the transaction is open a lost
  // connection is no longer replaced.
  if (auto [pg, err] = internal::Acquire(known_driver_, driver_, url_, conn_.get()); !pg) {
    return {Transaction(), err};
  }
  conn_->in_transaction = true;
  Error err = exec(readOnly ? "BEGIN READ ONLY" : "BEGIN");
  if (!err && conn_->statement_timeout_ms > 0) {
    // For every statement of the transaction, until it ends.
    err = exec(internal::TimeoutStatement(*conn_));
    if (err) (void)exec("ROLLBACK");
  }
  if (err) {
    conn_->in_transaction = false;
    return {Transaction(), err};
  }
  return {Transaction(this), Error()};
}

base::Result<OptionalRows> Db::QueryAssociativeArray(std::string_view query) {
  auto result = this->query(query, false);
  if (result.error) internal::LogFailed(result.error, query);
  return result;
}

base::Result<OptionalRows> Db::QueryQuietly(std::string_view query) {
  return this->query(query, false);
}

}  // namespace korvo
