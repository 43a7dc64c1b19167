#include "korvo/connection_internal.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "korvo/log_internal.h"
#include "korvo/sqlstate.h"

namespace korvo {
namespace internal {

std::string ErrorText(const PGresult* res, PGconn* pg) {
  if (res != nullptr) {
    const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    if (primary != nullptr) {
      const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY);
      std::string text = severity != nullptr ? severity : "ERROR";
      text.append(":  ");
      text.append(primary);
      return text;
    }
  }
  const char* raw = res != nullptr ? PQresultErrorMessage(res) : "";
  if (*raw == '\0' && pg != nullptr) raw = PQerrorMessage(pg);
  std::string text;
  for (const char* p = raw; *p != '\0'; ++p) {
    if (*p == '\n') {
      while (p[1] == '\n' || p[1] == '\t' || p[1] == ' ') ++p;
      if (p[1] != '\0' && !text.empty()) text.push_back(' ');
    } else {
      text.push_back(*p);
    }
  }
  if (text.empty()) text = "unknown error from the PostgreSQL client library";
  return text;
}

base::Result<PGconn*> Acquire(bool known_driver, const std::string& driver, const std::string& url,
                              Connection* conn) {
  if (!known_driver) {
    return {nullptr, Error(base::Code::kInvalid, "sql: unknown driver \"" + driver + "\"")};
  }
  if (conn == nullptr) return {nullptr, Error(base::Code::kInvalid, "sql: database is closed")};
  if (conn->canceller->Cancelled()) {
    return {nullptr,
            Error(base::Code::kCancelled, "ERROR:  canceling statement due to user request",
                  sqlstate::kQueryCanceled)};
  }
  return conn->Ready(url);
}

bool Succeeded(ExecStatusType status) {
  return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY;
}

bool IsCopy(ExecStatusType status) {
  return status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
}

// Callers tell a unique violation from other failures by the SQLSTATE.
Error ResultError(const PGresult* res, PGconn* pg) {
  const char* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  if (state == nullptr) return Error(sqlstate::CodeOf(""), ErrorText(res, pg));
  return Error(sqlstate::CodeOf(state), ErrorText(res, pg), state);
}

// libpq takes the text up to its first NUL: the server would run a shorter
// statement than the one asked for (and logged).
Error HoldsNul(std::string_view statement) {
  if (statement.find('\0') == std::string_view::npos) return Error();
  return Error(base::Code::kInvalid, "statement holds a NUL byte");
}

void EndTransaction(Connection& conn, PGconn* pg) {
  PGTransactionStatusType tx = PQtransactionStatus(pg);
  if (tx == PQTRANS_INERROR || tx == PQTRANS_INTRANS) {
    ResultPtr rollback(PQexecParams(pg, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0),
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

base::Result<OptionalRows> ReadRowsOf(const PGresult* res, Connection& conn, PGconn* pg) {
  // The connection may have been dropped meanwhile; the result stands alone.
  const char* tz = conn.pg ? PQparameterStatus(pg, "TimeZone") : nullptr;
  try {
    return {ReadRows(res, conn.zones, tz), Error()};
  } catch (const std::exception& e) {
    return {std::nullopt, Error(base::Code::kInternal, e.what())};
  }
}

}  // namespace internal

namespace {

std::atomic<ConnectObserver> connect_observer{nullptr};

// Notices (e.g. "... does not exist, skipping") would otherwise be printed
// by libpq to standard error outside the plain log.
void IgnoreNotice(void*, const char*) {}

}  // namespace

base::Result<PGconn*> internal::Connection::Ready(const std::string& url) {
  if (pg && PQstatus(pg.get()) == CONNECTION_OK) return {pg.get(), Error()};
  pg.reset();
  if (in_transaction) {
    return {nullptr,
            Error(base::Code::kUnavailable, "sql: the connection was lost inside a transaction")};
  }
  // The caller's parameters are expanded from dbname: they override the
  // entries before it, and client_encoding after it overrides them.
  // gssencmode=disable spares libpq a Kerberos credential lookup on every
  // connect (a quarter of the service's CPU in a profile); paramsdb or
  // PGGSSENCMODE can still ask for GSSAPI encryption.
  const char* gss = std::getenv("PGGSSENCMODE") == nullptr ? "disable" : nullptr;
  // Without a connect_timeout libpq waits for a hung server for ever, and
  // so would the request that holds a worker.
  const char* timeout =
      std::getenv("PGCONNECT_TIMEOUT") == nullptr ? internal::kDefaultConnectTimeout : nullptr;
  const char* keys[] = {"gssencmode", "connect_timeout", "dbname", "client_encoding", nullptr};
  const char* values[] = {gss, timeout, url.c_str(), "UTF8", nullptr};
  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<PGconn, decltype(&PQfinish)> fresh(
      PQconnectdbParams(keys, values, /*expand_dbname=*/1), &PQfinish);
  if (!fresh) return {nullptr, Error(base::Code::kInternal, "out of memory")};
  if (PQstatus(fresh.get()) != CONNECTION_OK) {
    return {nullptr, Error(base::Code::kUnavailable, internal::ErrorText(nullptr, fresh.get()))};
  }
  if (ConnectObserver observe = connect_observer.load(std::memory_order_relaxed)) {
    observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  PQsetNoticeProcessor(fresh.get(), IgnoreNotice, nullptr);
  canceller->Attach(PQgetCancel(fresh.get()));
  // Values are parsed in the ISO style; the server's default usually is
  // that already, so the extra statement is rare.
  const char* style = PQparameterStatus(fresh.get(), "DateStyle");
  if (style == nullptr || std::strncmp(style, "ISO", 3) != 0) {
    internal::ResultPtr res(
        PQexecParams(fresh.get(), "SET DateStyle = ISO", 0, nullptr, nullptr, nullptr, nullptr, 0),
        &PQclear);
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) {
      return {nullptr,
              Error(base::Code::kUnavailable, internal::ErrorText(res.get(), fresh.get()))};
    }
  }
  pg = std::move(fresh);
  prepared.clear();
  prepare_unkept = false;
  return {pg.get(), Error()};
}

void internal::Connection::DropIfBad() {
  if (pg && PQstatus(pg.get()) != CONNECTION_OK) pg.reset();
}

void SetConnectObserver(ConnectObserver observer) { connect_observer = observer; }

Db::Db() = default;
Db::Db(Db&&) noexcept = default;
Db& Db::operator=(Db&&) noexcept = default;
Db::~Db() = default;

void Db::Close() { conn_.reset(); }

void Db::SetStatementTimeout(int64_t milliseconds) {
  if (conn_) conn_->statement_timeout_ms = milliseconds > 0 ? milliseconds : 0;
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

int Db::ConnectionPid() const { return conn_ && conn_->pg ? PQbackendPID(conn_->pg.get()) : 0; }

Db Open(std::string driver, std::string url) {
  Db db;
  db.driver_ = std::move(driver);
  db.url_ = std::move(url);
  db.known_driver_ = db.driver_ == "postgres";
  if (db.known_driver_) {
    db.conn_ = std::make_unique<internal::Connection>(db.canceller_);
  } else {
    internal::Log("sql: unknown driver \"" + db.driver_ + "\"");
  }
  return db;
}

}  // namespace korvo
