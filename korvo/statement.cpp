// Statement primitives: each statement goes out alone through the extended
// protocol with no parameters and text results, so the server refuses a
// second command after ";".
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "korvo/connection_internal.h"
#include "korvo/log_internal.h"
#include "korvo/text/text_internal.h"

namespace korvo {
namespace internal {

PGconn* Acquire(bool known_driver, const std::string& driver,
                const std::string& url, internal::Connection* conn, Error& err) {
  if (!known_driver) {
    err = Error("sql: unknown driver \"" + driver + "\"");
    return nullptr;
  }
  if (conn == nullptr) {
    err = Error("sql: database is closed");
    return nullptr;
  }
  if (conn->canceller->Cancelled()) {
    err = Error("ERROR:  canceling statement due to user request", "57014");
    return nullptr;
  }
  return conn->Ready(url, err);
}

bool Succeeded(ExecStatusType status) {
  return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK ||
         status == PGRES_EMPTY_QUERY;
}

bool IsCopy(ExecStatusType status) {
  return status == PGRES_COPY_IN || status == PGRES_COPY_OUT ||
         status == PGRES_COPY_BOTH;
}

// The error of a failed result, with the server's SQLSTATE when it sent one
// (callers tell a unique violation from other failures by it).
Error ResultError(const PGresult* res, PGconn* pg) {
  const char* state =
      res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  if (state == nullptr) return Error(ErrorText(res, pg));
  return Error(ErrorText(res, pg), state);
}

// libpq takes the text up to its first NUL: the server would run a shorter
// statement than the one asked for (and logged).
bool HoldsNul(std::string_view statement, Error& err) {
  if (statement.find('\0') == std::string_view::npos) return false;
  err = Error("statement holds a NUL byte");
  return true;
}

void EndTransaction(Connection& conn, PGconn* pg) {
  PGTransactionStatusType tx = PQtransactionStatus(pg);
  if (tx == PQTRANS_INERROR || tx == PQTRANS_INTRANS) {
    ResultPtr rollback(
        PQexecParams(pg, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0),
        &PQclear);
    if (PQresultStatus(rollback.get()) != PGRES_COMMAND_OK) conn.pg.reset();
  } else if (tx != PQTRANS_IDLE) {
    conn.pg.reset();
  }
}

std::string TimeoutStatement(const Connection& conn) {
  if (conn.statement_timeout_ms <= 0) return {};
  return "SET LOCAL statement_timeout = " + std::to_string(conn.statement_timeout_ms);
}

}  // namespace internal

namespace {

using internal::Acquire;
using internal::ErrorText;
using internal::HoldsNul;
using internal::IsCopy;
using internal::ResultError;
using internal::ResultPtr;
using internal::Succeeded;

ResultPtr RunInTransaction(internal::Connection& conn, PGconn* pg, const char* begin,
                           std::string_view statement, const char* end, Error& err);

// Runs one statement; a null result or a failure status gives err. With a
// statement time limit it runs in a transaction of its own that sets it,
// unless the caller's Transaction is open (which set it for all of its own).
ResultPtr Run(internal::Connection& conn, PGconn* pg, std::string_view statement,
              Error& err) {
  if (HoldsNul(statement, err)) return ResultPtr(nullptr, &PQclear);
  if (conn.statement_timeout_ms > 0 && !conn.in_transaction) {
    return RunInTransaction(conn, pg, "BEGIN", statement, "COMMIT", err);
  }
  std::string text(statement);
  ResultPtr res(PQexecParams(pg, text.c_str(), 0, nullptr, nullptr, nullptr,
                             nullptr, 0),
                &PQclear);
  ExecStatusType status = PQresultStatus(res.get());
  if (res && Succeeded(status)) return res;
  if (IsCopy(status)) {
    // The connection now waits for COPY data; it is given up rather than
    // driven through a protocol the library does not speak.
    err = Error("COPY is not supported");
    conn.pg.reset();
  } else {
    err = ResultError(res.get(), pg);
    conn.DropIfBad();
  }
  return ResultPtr(nullptr, &PQclear);
}

// BEGIN READ ONLY; statement; ROLLBACK in one pipeline, so the read costs one
// round trip and cannot change data. ROLLBACK rather than COMMIT also undoes
// session settings a restriction may make (set_config), which would outlive
// the request on a server connection that a pooler hands to others.
ResultPtr RunReadOnly(internal::Connection& conn, PGconn* pg,
                      std::string_view statement, Error& err) {
  if (HoldsNul(statement, err)) return ResultPtr(nullptr, &PQclear);
  return RunInTransaction(conn, pg, "BEGIN READ ONLY", statement, "ROLLBACK", err);
}

// begin; [SET LOCAL statement_timeout]; statement; end, pipelined in one
// round trip. SET LOCAL lasts only for this transaction, so it needs no
// startup options and holds behind a pooler in transaction mode.
ResultPtr RunInTransaction(internal::Connection& conn, PGconn* pg, const char* begin,
                           std::string_view statement, const char* end, Error& err) {
  std::string text(statement);
  std::string limit = internal::TimeoutStatement(conn);
  std::vector<const char*> statements = {begin};
  if (!limit.empty()) statements.push_back(limit.c_str());
  const size_t main = statements.size();
  statements.push_back(text.c_str());
  statements.push_back(end);

  if (PQenterPipelineMode(pg) != 1) {
    err = Error(ErrorText(nullptr, pg));
    conn.DropIfBad();
    return ResultPtr(nullptr, &PQclear);
  }
  bool sent = true;
  for (const char* s : statements) {
    if (PQsendQueryParams(pg, s, 0, nullptr, nullptr, nullptr, nullptr, 0) !=
        1) {
      sent = false;
      break;
    }
  }
  if (!sent || PQpipelineSync(pg) != 1) {
    err = Error(ErrorText(nullptr, pg));
    // A half-sent pipeline cannot be trusted: start afresh next time.
    conn.pg.reset();
    return ResultPtr(nullptr, &PQclear);
  }

  // Results come per statement, each ended by a null, then the sync point.
  std::vector<ResultPtr> results;
  for (size_t i = 0; i < statements.size(); ++i) results.emplace_back(nullptr, &PQclear);
  size_t index = 0;
  bool synced = false;
  for (int guard = 0; guard < 64 && !synced; ++guard) {
    PGresult* r = PQgetResult(pg);
    if (r == nullptr) {
      if (PQstatus(pg) != CONNECTION_OK) break;
      ++index;
      continue;
    }
    ResultPtr owned(r, &PQclear);
    if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
      synced = true;
    } else if (index < results.size() && !results[index]) {
      results[index] = std::move(owned);
    }
  }
  if (!synced || PQexitPipelineMode(pg) != 1) {
    err = Error(ErrorText(nullptr, pg));
    for (const ResultPtr& r : results) {
      if (r && !Succeeded(PQresultStatus(r.get()))) {
        err = ResultError(r.get(), pg);
        break;
      }
    }
    conn.pg.reset();
    return ResultPtr(nullptr, &PQclear);
  }

  // The first failure is the one to report; the statements after it were
  // skipped by the server (PGRES_PIPELINE_ABORTED).
  for (const ResultPtr& r : results) {
    if (!r || !Succeeded(PQresultStatus(r.get()))) {
      err = ResultError(r.get(), pg);
      break;
    }
  }
  // A failed statement leaves the transaction block open and aborted.
  internal::EndTransaction(conn, pg);
  if (err) return ResultPtr(nullptr, &PQclear);
  return std::move(results[main]);
}

}  // namespace

Error Db::exec(std::string_view statement, std::string* command_tag) {
  Error err;
  PGconn* pg = Acquire(known_driver_, driver_, url_, conn_.get(), err);
  if (pg == nullptr) return err;
  ResultPtr res = Run(*conn_, pg, statement, err);
  if (command_tag != nullptr && res) *command_tag = PQcmdStatus(res.get());
  return err;
}

base::Result<int64_t> Db::queryId(std::string_view statement) {
  Error err;
  PGconn* pg = Acquire(known_driver_, driver_, url_, conn_.get(), err);
  if (pg == nullptr) return {-1, err};
  ResultPtr res = Run(*conn_, pg, statement, err);
  if (err) return {-1, err};
  if (PQntuples(res.get()) < 1 || PQnfields(res.get()) < 1) {
    return {-1, Error("sql: no rows in result set")};
  }
  if (PQgetisnull(res.get(), 0, 0)) {
    return {-1, Error("cannot read NULL as an integer id")};
  }
  std::string_view text(PQgetvalue(res.get(), 0, 0),
                        static_cast<size_t>(PQgetlength(res.get(), 0, 0)));
  std::optional<int64_t> id = internal::ParseDecimalInt(text, false);
  if (!id) {
    return {-1, Error("cannot read \"" + std::string(text) +
                      "\" as an integer id")};
  }
  return {*id, Error()};
}

base::Result<OptionalRows> Db::query(std::string_view statement,
                                         bool readOnly) {
  Error err;
  PGconn* pg = Acquire(known_driver_, driver_, url_, conn_.get(), err);
  if (pg == nullptr) return {std::nullopt, err};
  // Its ROLLBACK would end the caller's transaction.
  if (readOnly && conn_->in_transaction) {
    return {std::nullopt,
            Error("sql: a read-only read cannot run inside a transaction")};
  }
  ResultPtr res = readOnly ? RunReadOnly(*conn_, pg, statement, err)
                           : Run(*conn_, pg, statement, err);
  if (err) return {std::nullopt, err};
  // The connection may have been dropped above; the result stands alone.
  const char* tz = conn_->pg ? PQparameterStatus(pg, "TimeZone") : nullptr;
  try {
    return {internal::ReadRows(res.get(), conn_->zones, tz), Error()};
  } catch (const std::exception& e) {
    return {std::nullopt, Error(e.what())};
  }
}

namespace {

// SQLSTATEs of a prepared statement that is not (or already) there.
constexpr char kUnknownStatement[] = "26000";
constexpr char kDuplicateStatement[] = "42P05";

bool HasState(const PGresult* res, const char* state) {
  const char* s = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  return s != nullptr && std::string_view(s) == state;
}

// Prepares the statement under name unless this connection has it: false
// with err set when the server refuses it.
bool EnsurePrepared(internal::Connection& conn, PGconn* pg, const std::string& name,
                    const std::string& text, Error& err) {
  for (const std::string& n : conn.prepared) {
    if (n == name) return true;
  }
  ResultPtr res(PQprepare(pg, name.c_str(), text.c_str(), 0, nullptr), &PQclear);
  // Made by an earlier use of this server connection (through a pooler):
  // the same name is the same statement.
  if (Succeeded(PQresultStatus(res.get())) || HasState(res.get(), kDuplicateStatement)) {
    conn.prepared.push_back(name);
    return true;
  }
  err = ResultError(res.get(), pg);
  conn.DropIfBad();
  return false;
}

}  // namespace

base::Result<OptionalRows> Db::QueryPreparedQuietly(std::string_view name,
                                                    std::string_view query,
                                                    const std::vector<std::string>& params) {
  Error err;
  PGconn* pg = Acquire(known_driver_, driver_, url_, conn_.get(), err);
  if (pg == nullptr) return {std::nullopt, err};
  if (HoldsNul(query, err) || HoldsNul(name, err)) return {std::nullopt, err};
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const std::string& p : params) values.push_back(p.c_str());
  const int n = static_cast<int>(values.size());
  const std::string text(query);
  // The server's name holds a digest of the text, so that processes sharing
  // a server connection through a pooler never take each other's
  // statement for theirs.
  std::uint64_t digest = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : text) digest = (digest ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
  const std::string key = std::string(name) + "_" + hex;
  ResultPtr res(nullptr, &PQclear);
  for (int attempt = 0; attempt < 2 && !res; ++attempt) {
    if (conn_->prepare_unkept) {
      res.reset(PQexecParams(pg, text.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0));
      break;
    }
    if (!EnsurePrepared(*conn_, pg, key, text, err)) return {std::nullopt, err};
    res.reset(PQexecPrepared(pg, key.c_str(), n, values.data(), nullptr, nullptr, 0));
    if (HasState(res.get(), kUnknownStatement) && !conn_->in_transaction) {
      // Prepared on one server connection, run on another: from now on
      // this connection runs its statements unprepared.
      conn_->prepared.clear();
      conn_->prepare_unkept = true;
      res.reset();
    }
  }
  if (!res || !Succeeded(PQresultStatus(res.get()))) {
    err = ResultError(res.get(), pg);
    conn_->DropIfBad();
    return {std::nullopt, err};
  }
  const char* tz = PQparameterStatus(pg, "TimeZone");
  try {
    return {internal::ReadRows(res.get(), conn_->zones, tz), Error()};
  } catch (const std::exception& e) {
    return {std::nullopt, Error(e.what())};
  }
}

std::vector<std::string> Db::TakeNotifications(std::string_view channel) {
  std::vector<std::string> payloads;
  if (!conn_ || !conn_->pg) return payloads;
  PGconn* pg = conn_->pg.get();
  // Those that came while no statement ran are still in the socket.
  (void)PQconsumeInput(pg);
  while (PGnotify* n = PQnotifies(pg)) {
    if (channel == n->relname) payloads.emplace_back(n->extra);
    PQfreemem(n);
  }
  return payloads;
}

int Db::ConnectionPid() const {
  return conn_ && conn_->pg ? PQbackendPID(conn_->pg.get()) : 0;
}

void Db::SetStatementTimeout(int64_t milliseconds) {
  if (conn_) conn_->statement_timeout_ms = milliseconds > 0 ? milliseconds : 0;
}

base::Result<Transaction> Db::Begin(bool readOnly) {
  if (conn_ && conn_->in_transaction) {
    return {Transaction(), Error("sql: a transaction is already open on this handle")};
  }
  Error err;
  // Connects first when needed: once the transaction is open a lost
  // connection is no longer replaced.
  if (Acquire(known_driver_, driver_, url_, conn_.get(), err) == nullptr) {
    return {Transaction(), err};
  }
  conn_->in_transaction = true;
  err = exec(readOnly ? "BEGIN READ ONLY" : "BEGIN");
  if (!err && conn_->statement_timeout_ms > 0) {
    // For every statement of the transaction, until it ends.
    err = exec("SET LOCAL statement_timeout = " +
               std::to_string(conn_->statement_timeout_ms));
    if (err) (void)exec("ROLLBACK");
  }
  if (err) {
    conn_->in_transaction = false;
    return {Transaction(), err};
  }
  return {Transaction(this), Error()};
}

base::Result<OptionalRows> Db::QueryAssociativeArray(
    std::string_view query) {
  auto result = this->query(query, false);
  if (result.error) {
    internal::Log(result.error.text());
    internal::Log(query);
  }
  return result;
}

base::Result<OptionalRows> Db::QueryQuietly(std::string_view query) {
  return this->query(query, false);
}

}  // namespace korvo
