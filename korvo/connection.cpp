#include "korvo/connection_internal.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "korvo/log_internal.h"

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

}  // namespace internal

namespace {

std::atomic<ConnectObserver> connect_observer{nullptr};

// Notices (e.g. "... does not exist, skipping") would otherwise be printed
// by libpq to standard error outside the plain log.
void IgnoreNotice(void*, const char*) {}

}  // namespace

PGconn* internal::Connection::Ready(const std::string& url, Error& err) {
  if (pg && PQstatus(pg.get()) == CONNECTION_OK) return pg.get();
  pg.reset();
  if (in_transaction) {
    err = Error("sql: the connection was lost inside a transaction");
    return nullptr;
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
  if (!fresh) {
    err = Error("out of memory");
    return nullptr;
  }
  if (PQstatus(fresh.get()) != CONNECTION_OK) {
    err = Error(internal::ErrorText(nullptr, fresh.get()));
    return nullptr;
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
        PQexecParams(fresh.get(), "SET DateStyle = ISO", 0, nullptr, nullptr,
                     nullptr, nullptr, 0),
        &PQclear);
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) {
      err = Error(internal::ErrorText(res.get(), fresh.get()));
      return nullptr;
    }
  }
  pg = std::move(fresh);
  prepared.clear();
  prepare_unkept = false;
  return pg.get();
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
